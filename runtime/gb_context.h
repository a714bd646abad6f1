// The emulated machine's one record and its creation parameters.
// GBConfig, GBInterpreterHotspot and GBPlatformCallbacks are stored raw in
// savestates, so their layouts are pinned below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Holds the machine's processor, memory pointers, cartridge, timing and interpreter statistics in
// one GBContext, which the functions here take by pointer. Its configuration, callbacks and
// hotspot records are embedded by value, and assertions pin their layouts so that a shifted field
// stops the build rather than misreading old savestates. Field order also matters inside the
// context, since reset clears some runs of fields as blocks. The inline tests near the end derive
// the console mode and clock support from the stored configuration and cartridge type.
struct GBContext;
// These four types appear in this header just through pointers, so users of it do not need their
// definitions.
struct GBPpu;
struct GBAudio;
struct GBDataMod;
struct GBPortModule;

// Made of byte-sized members alone, so it has no padding: 3 + 69 + 76 + 68 = 216 bytes. The
// offsets noted beside the fields count from the start of GBConfig, where this record begins at
// 40.
struct GBHostConfiguration {
    uint8_t present;
    uint8_t applied;
    uint8_t enabled;
    uint8_t reserved_43[69];  // 43..111
    // The text is stored in place rather than through a pointer, so a raw copy of the record
    // carries it along.
    char policy_id[76];       // 112
    // Has room for the 64 hex digits of a SHA-256 digest and a terminator.
    char sha256[68];          // 188
};

// New settings have to come out of the reserved bytes; adding a field without shrinking one moves
// those after it and trips the assertions.
struct GBConfig {
    uint32_t model;                  // 0 DMG, 1 CGB
    uint8_t cgb_compatibility_mode;  // 4
    uint8_t cgb_supported;           // 5
    uint8_t cgb_only;                // 6
    uint8_t reserved_7;
    uint8_t audio_enabled;   // 8
    uint8_t serial_enabled;  // 9
    uint8_t reserved_10[2];
    uint32_t reserved_value;  // 12
    uint8_t rtc_override;     // 16
    // Fills 17 to 23, so the 64-bit time lands on its 8-byte boundary without hidden padding.
    uint8_t reserved_17[7];
    uint64_t rtc_unix_time;          // 24
    uint8_t ignore_rtc_persistence;  // 32
    uint8_t native_presentation;     // 33
    uint8_t reserved_34[6];
    GBHostConfiguration host_configuration;  // 40
};
// The host block starts at 40 and takes 216 bytes, which gives 256, a multiple of 8, so there is
// no tail padding.
static_assert(sizeof(GBConfig) == 256, "GBConfig is a file format");
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 4);
static_assert(offsetof(GBConfig, cgb_supported) == 5);
static_assert(offsetof(GBConfig, cgb_only) == 6);
static_assert(offsetof(GBConfig, audio_enabled) == 8);
static_assert(offsetof(GBConfig, serial_enabled) == 9);
static_assert(offsetof(GBConfig, reserved_value) == 12);
static_assert(offsetof(GBConfig, rtc_override) == 16);
static_assert(offsetof(GBConfig, rtc_unix_time) == 24);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 32);
static_assert(offsetof(GBConfig, native_presentation) == 33);
static_assert(offsetof(GBConfig, host_configuration) == 40);
static_assert(offsetof(GBConfig, host_configuration.policy_id) == 112);
static_assert(offsetof(GBConfig, host_configuration.sha256) == 188);

// The assertions count in pointer sizes because the record is eight pointers long: 64 bytes on a
// 64-bit build and 32 on a 32-bit one. The reserved slots hold positions 0 and 2, so the callbacks
// after them must not move up.
struct GBPlatformCallbacks {
    void* reserved0;
    void (*audio_sample)(GBContext* ctx, int16_t left, int16_t right);
    void* reserved2;
    void (*serial_byte)(GBContext* ctx, uint8_t byte);
    bool (*load_battery_ram)(GBContext* ctx, const char* save_id, void* dst, uint64_t size);
    bool (*save_battery_ram)(GBContext* ctx, const char* save_id, const void* src, uint64_t size);
    bool (*load_rtc_data)(GBContext* ctx, const char* save_id, void* dst, uint64_t size);
    bool (*save_rtc_data)(GBContext* ctx, const char* save_id, const void* src, uint64_t size);
};
static_assert(sizeof(GBPlatformCallbacks) == 8 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, audio_sample) == 1 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, serial_byte) == 3 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, load_battery_ram) == 4 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, save_battery_ram) == 5 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, load_rtc_data) == 6 * sizeof(void*));
static_assert(offsetof(GBPlatformCallbacks, save_rtc_data) == 7 * sizeof(void*));

struct GBInterpreterHotspot {
    uint8_t used;
    uint8_t pad1;
    uint16_t bank;
    uint16_t address;
    // Brings the 64-bit counters to offset 8. With the padding spelled out, the record is 8 + 4 *
    // 8 = 40 bytes.
    uint8_t pad6[2];
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(GBInterpreterHotspot) == 40, "hotspot record is a file format");
static_assert(offsetof(GBInterpreterHotspot, bank) == 2);
static_assert(offsetof(GBInterpreterHotspot, address) == 4);
static_assert(offsetof(GBInterpreterHotspot, entries) == 8);
static_assert(offsetof(GBInterpreterHotspot, instructions) == 16);
static_assert(offsetof(GBInterpreterHotspot, cycles) == 24);
static_assert(offsetof(GBInterpreterHotspot, last_frame) == 32);

// Unlike GBInterpreterHotspot, this record leaves its padding to the compiler, such as the gap
// after used, and has no pinned layout to rely on as a file format.
struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t address;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

struct GBDirtyRange {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    // Being 32 bits wide, it can express a full 64 KiB range, which a 16-bit count could not.
    uint32_t width;
};

struct GBDmaState {
    // While this is set, the fast paths decline code in work RAM, its echo and the I/O page, but
    // still run code in HRAM.
    uint8_t active;
    uint8_t pending;
    uint8_t source_high;
    uint8_t active_source_high;
    uint8_t progress;
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct GBHdmaState {
    uint16_t source;
    uint16_t dest;
    // A CGB transfer has at most 128 blocks of 16 bytes, so a byte is enough.
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBRtcState {
    uint8_t s, m, h, dl, dh;
    // The cartridge clock shows programs a latched copy, so a reading stays steady while the live
    // registers advance; hence the two sets.
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;
    uint8_t active;
};

struct GBSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;
    // Must stay within 16, the capacity of dirty_ranges.
    uint8_t dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

struct GBCoverageGap {
    uint8_t recorded;
    uint8_t opcode;
    uint16_t bank;
    uint16_t address;
};

// These constants size arrays embedded in GBContext, so raising one enlarges every context; 16
// hotspots take 640 bytes.
enum { GB_PERF_COUNTER_COUNT = 17, GB_HOTSPOT_COUNT = 16, GB_FALLBACK_SITE_COUNT = 256 };

struct GBContext {
    // Register bytes: AF, BC, DE, HL read as little-endian pairs.
    uint8_t f, a, c, b, e, d, l, h;
    uint16_t sp, pc;
    // Conditional jumps, calls and returns in the fast paths test these bytes and not the packed
    // f, so changing f alone does not alter a branch.
    uint8_t f_z, f_n, f_h, f_c;
    // Processor state, cleared as one block by reset (ime..cgb_system_cycle_remainder).
    uint8_t ime;
    // Set by EI and turned into ime by a later tick; DI clears both together.
    uint8_t ime_pending;
    uint8_t halted;
    // The test breakpoint sets it, and the OAM-DMA wait routine checks it before running its RET.
    uint8_t stopped;
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    // Last field of the block that reset clears. A field added between ime and here is cleared
    // with it; one added after this is not.
    uint8_t cgb_system_cycle_remainder;

    GBDmaState dma;
    GBHdmaState hdma;
    uint16_t deferred_cycles;
    uint8_t in_deferred_tick;

    // Wider than the other bank numbers because MBC5 cartridges have up to 512 ROM banks, more
    // than a byte can number.
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    GBConfig config;
    char save_id[64];
    uint8_t persistence_rejected;
    GBSemanticTransaction semantic_transaction;
    GBPortModule* port_module;

    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_lower;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    // Holds 2^32 T-cycles, 1024 seconds at 4,194,304 Hz. Unsigned subtraction still gives the
    // elapsed time across one wrap: 5 - 0xFFFFFFFB is 10.
    uint32_t cycles;
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t run_cycle_budget;
    uint32_t run_start_cycles;
    uint8_t frame_done;
    // Scheduling inside gb_run_cycles, never stored (see tick.h): the cycles
    // that the counters, divider, timer, serial port, cartridge clock and
    // sound span are behind `cycles`, how far behind they may get before a
    // tick must take the full path (0: every tick does), and whether a run
    // is scheduling at all.
    uint32_t lag_cycles;
    uint32_t lag_room;
    uint8_t scheduling;

    uint8_t lcd_off_span_active;
    uint32_t lcd_off_span_start_cycles;
    uint32_t lcd_off_span_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t frame_lcd_transitions;
    uint32_t frame_lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t total_lcd_spans;

    // In the hardware, DIV is the upper byte of a 16-bit counter, so 0x1234 would read as 0x12.
    uint16_t div_counter;
    int8_t tima_reload_state;

    // Pending audio span, cleared as one block by reset.
    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_to_sample;
    uint16_t audio_span_div_counter;
    uint8_t audio_span_cycle_remainder;
    uint8_t audio_span_double_speed;

    uint8_t serial_active;
    uint8_t serial_fast_clock;
    uint32_t serial_cycles_remaining;

    uint8_t* rom;
    uint64_t rom_size;
    GBDataMod* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;  // 0x8000: 8 banks of 4 KiB
    uint8_t* vram;  // 0x4000: 2 banks of 8 KiB
    uint8_t* oam;   // 160
    // The index is the address minus FF80, so FFFE is 126, the last byte. FFFF falls outside, and
    // IE is kept in io instead.
    uint8_t* hram;  // 127: FF80-FFFE
    uint8_t* io;    // 129: FF00-FF7F, IE at 0x80

    GBRtcState rtc;

    GBPpu* ppu;
    GBAudio* apu;
    uint8_t* joypad_override;  // {direction, buttons}
    uint8_t last_joypad;

    uint8_t fallback_occurred;
    uint16_t last_fallback_bank;
    uint16_t last_fallback_address;
    uint32_t frame_fallbacks;
    uint64_t dispatch_fallbacks;
    uint16_t frame_first_fallback_bank;
    uint16_t frame_first_fallback_address;
    uint16_t frame_last_fallback_bank;
    uint16_t frame_last_fallback_address;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interpreter_instructions;
    uint64_t frame_interpreter_cycles;
    GBCoverageGap coverage_gap;
    GBInterpreterHotspot hotspots[GB_HOTSPOT_COUNT];
    GBFallbackSite fallback_sites[GB_FALLBACK_SITE_COUNT];
    // Needs 16 bits, as a full table of 256 sites would not fit a byte count.
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;
    uint64_t completed_frames;
    uint64_t perf_counters[GB_PERF_COUNTER_COUNT];

    GBPlatformCallbacks callbacks;
    FILE* trace_entries_file;
    uint8_t trace_entries_enabled;
    FILE* ppu_trace_file;
};

// Console situations.
inline bool gb_is_cgb(const GBContext* ctx) { return ctx && ctx->config.model == 1; }
// A null context yields false, as it does in the other console tests.
inline bool gb_is_native_cgb(const GBContext* ctx) {
    return ctx && ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0;
}
// Tests for exactly 1, so a CGB model with any mode other than 0 or 1 is neither native nor
// compatible, though gb_is_cgb still accepts it.
inline bool gb_is_compat(const GBContext* ctx) {
    return ctx && ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 1;
}
// Clock cartridge: header type 0x0F or 0x10.
inline bool gb_is_clock_cartridge(const GBContext* ctx) {
    // In the cartridge header 0x0F is MBC3 with timer and battery, and 0x10 adds RAM; the other
    // MBC3 types have no clock.
    return ctx && (ctx->mbc_type == 0x0F || ctx->mbc_type == 0x10);
}

extern "C" {
GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool hard);
const GBConfig* Quorlin_default_config(void);

// Platform callbacks and save identity.
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);
void gb_context_set_save_id(GBContext* ctx, const char* name);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* save_id);

// Front-end joypad bytes (active low), defined on the runtime side.
extern uint8_t g_joypad_dpad;
// With active-low bits an idle pad is 0xFF and pressing a button clears its bit, so a zero here
// means that all are held.
extern uint8_t g_joypad_buttons;
}
