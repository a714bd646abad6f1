// The machine record's life cycle: creation, post-boot reset, destruction,
// and the platform callbacks and save identity.
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "audio_stats.h"
#include "cartridge.h"
#include "data_mod.h"
#include "gb_context.h"
#include "persistence.h"
#include "port_module.h"
#include "ppu.h"
#include "trace.h"
#include "tick.h"

namespace {

// Builds, resets and tears down the machine record that the rest of the runtime works on. Creation
// allocates the guest memories and the picture processor, adds audio if configured, and ends in a
// hard reset that loads the register state left by the boot code. Destruction detaches modules and
// saves persistent data before releasing any memory. Callbacks can be installed later, and doing
// so may trigger the load of saved data. These sizes, in bytes, serve allocation; the I/O size is
// also used to clear that block on reset.
constexpr size_t kWramSize = 0x8000, kVramSize = 0x4000, kOamSize = 160, kHramSize = 127, kIoSize = 129;

// Used when the caller passes no configuration; fields not set here stay zero.
GBConfig builtin_defaults() {
    GBConfig c{};
    c.model = 0;
    c.audio_enabled = 1;
    c.serial_enabled = 1;
    c.reserved_value = 100;
    return c;
}

// Title checksum used by the CGB boot code for DMG cartridges: only for
// Nintendo-licensed images.
uint8_t title_checksum(const GBContext* ctx) {
    // The highest byte read is 0x14B, so the image must hold at least 0x14C bytes.
    if (!ctx->rom || ctx->rom_size < 0x14C) return 0;
    const uint8_t* r = ctx->rom;
    bool licensed = r[0x14B] == 0x01 || (r[0x14B] == 0x33 && r[0x144] == '0' && r[0x145] == '1');
    if (!licensed) return 0;
    uint8_t sum = 0;
    // The sum wraps at 256 on purpose: only its low byte is the checksum.
    for (int i = 0x134; i <= 0x143; i++) sum = uint8_t(sum + r[i]);
    return sum;
}

// Keeps the packed byte and the four separate flags in step. For example, 0xB0 sets Z, H and C and
// clears N, while 0x80 sets Z alone.
void set_flags_from(GBContext* ctx, uint8_t f) {
    ctx->f = f;
    ctx->f_z = (f >> 7) & 1;
    ctx->f_n = (f >> 6) & 1;
    ctx->f_h = (f >> 5) & 1;
    ctx->f_c = (f >> 4) & 1;
}

// Writes the registers and I/O values a program finds at 0x0100 after the boot code. Model 1 has a
// native and a compatibility start; everything else takes the third branch. Entries not listed
// keep the zero that gb_context_reset stored just before.
void load_post_boot(GBContext* ctx) {
    const bool cgb = ctx->config.model == 1;
    const bool native = cgb && ctx->config.cgb_compatibility_mode == 0;
    const bool compat = cgb && ctx->config.cgb_compatibility_mode == 1;
    if (native) {
        ctx->a = 0x11; set_flags_from(ctx, 0x80);
        ctx->b = 0x00; ctx->c = 0x00; ctx->d = 0xFF; ctx->e = 0x56; ctx->h = 0x00; ctx->l = 0x0D;
        ctx->div_counter = 0x0000;
    } else if (compat) {
        // The checksum reaches the program in B's partner C, and two particular sums also change
        // HL.
        uint8_t sum = title_checksum(ctx);
        ctx->a = 0x11; set_flags_from(ctx, 0x80);
        ctx->b = 0x00; ctx->c = sum; ctx->d = 0x00; ctx->e = 0x08;
        if (sum == 0x43 || sum == 0x58) { ctx->h = 0x99; ctx->l = 0x1A; } else { ctx->h = 0x00; ctx->l = 0x7C; }
        ctx->div_counter = 0x0000;
    } else {
        ctx->a = 0x01; set_flags_from(ctx, 0xB0);
        ctx->b = 0x00; ctx->c = 0x13; ctx->d = 0x00; ctx->e = 0xD8; ctx->h = 0x01; ctx->l = 0x4D;
        ctx->div_counter = 0xABCC;
    }
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;

    uint8_t* io = ctx->io;
    static const struct { uint8_t index, value; } kIo[] = {
        {0x00, 0xCF}, {0x01, 0x00}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0xF8}, {0x0F, 0xE1},
        {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF}, {0x14, 0xBF}, {0x16, 0x3F},
        {0x17, 0x00}, {0x18, 0xFF}, {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F},
        {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0xBF},
        {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1}, {0x80, 0x00},
    };
    for (const auto& e : kIo) io[e.index] = e.value;
    io[0x02] = cgb ? 0x7F : 0x7E;
    // The visible divider is the high byte of the 16-bit counter: 0xABCC shows as 0xAB. It must
    // follow the branches above, which set the counter.
    io[0x04] = uint8_t(ctx->div_counter >> 8);
    io[0x46] = cgb ? 0x00 : 0xFF;
    if (cgb) {
        io[0x4D] = 0x7E;
        io[0x4F] = 0xFE;
        for (int i = 0x51; i <= 0x55; i++) io[i] = 0xFF;
        io[0x56] = 0x3E;
        io[0x68] = 0xC0;
        io[0x6A] = 0xC0;
        io[0x70] = 0xF8;
    }
}

// Wipes time, latch and cycle remainder, then marks the clock as running, without which
// gb_rtc_tick would ignore it.
void clear_clock(GBContext* ctx) {
    memset(&ctx->rtc, 0, sizeof ctx->rtc);
    ctx->rtc.active = 1;
}

}  // namespace

extern "C" {

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;

// Returns a record owned by the caller, to be released with gb_context_destroy, or null if an
// essential allocation fails. The configuration is copied, so the caller's struct need not outlive
// the call.
GBContext* gb_context_create(const GBConfig* config) {
    // Zeroed memory matters: the failure path below hands a half-built record to
    // gb_context_destroy, which relies on unset pointers and callbacks being null.
    auto* ctx = static_cast<GBContext*>(calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;
    ctx->config = config ? *config : builtin_defaults();
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;

    ctx->wram = static_cast<uint8_t*>(calloc(1, kWramSize));
    ctx->vram = static_cast<uint8_t*>(calloc(1, kVramSize));
    ctx->oam = static_cast<uint8_t*>(calloc(1, kOamSize));
    ctx->hram = static_cast<uint8_t*>(calloc(1, kHramSize));
    ctx->io = static_cast<uint8_t*>(calloc(1, kIoSize));
    // Without its picture processor a context could never finish a frame, so
    // that allocation is as essential as the guest memories.
    ctx->ppu = static_cast<GBPpu*>(calloc(1, ppu_record_size()));
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io || !ctx->ppu) {
        gb_context_destroy(ctx);
        return nullptr;
    }
    // Must come before the reset further down, which already uses the picture processor.
    ppu_init(ctx->ppu);
    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        // The statistics are process-wide, so each new context with audio also clears the figures
        // of earlier ones.
        audio_stats_init();
    }
    // Done here because gb_context_reset leaves the time of the cartridge clock alone.
    clear_clock(ctx);
    gb_context_reset(ctx, true);

    // Trace files belong to the first context that opens them, so a second
    // context (the differential tester's interpreter side) never clobbers them.
    tsrt_open_trace_files(ctx);
    return ctx;
}

// Accepts null and partly built records. Modules are detached first, then the save runs, and only
// then is memory freed, because the save needs external RAM and the image's identity.
void gb_context_destroy(GBContext* ctx) {
    if (!ctx) return;
    tsrt_port_detach(ctx);
    tsrt_data_mod_unload(ctx);
    // Rejected data is left untouched in storage, as saving now could overwrite it with the state
    // of a session that never loaded it.
    if (ctx->persistence_rejected) {
        fprintf(stderr,
                "[TSRT] Automatic persistence save suppressed because persisted data was rejected during load\n");
    } else if ((ctx->eram && ctx->eram_size && ctx->callbacks.save_battery_ram) ||
               (gb_is_clock_cartridge(ctx) && ctx->callbacks.save_rtc_data)) {
        gb_context_save_ram(ctx);
    }
    tsrt_close_trace_files(ctx);
    free(ctx->wram);
    free(ctx->vram);
    free(ctx->oam);
    free(ctx->hram);
    free(ctx->io);
    free(ctx->eram);
    free(ctx->ppu);
    if (ctx->apu) gb_audio_destroy(ctx->apu);
    free(ctx->rom);
    free(ctx);
}

// Returns processor, transfer, serial, banking and diagnostic state to its start values. Both
// kinds clear the I/O block, but only a hard reset loads the CPU registers and post-boot I/O
// values. Work, video and external RAM, the image and the clock's time are kept.
void gb_context_reset(GBContext* ctx, bool hard) {
    if (!ctx) return;
    // Comes before the deferred cycle counts are zeroed below.
    tsrt_settle(ctx);
    if (ctx->apu) gb_audio_reset(ctx->apu);
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;

    // Processor state bytes from ime to cgb_system_cycle_remainder.
    ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
    ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;
    ctx->dma = GBDmaState{};
    ctx->hdma = GBHdmaState{};
    ctx->deferred_cycles = 0;
    ctx->in_deferred_tick = 0;
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
    ctx->audio_span_div_counter = 0;
    ctx->audio_span_cycle_remainder = 0;
    ctx->audio_span_double_speed = 0;
    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->fallback_occurred = 0;
    ctx->last_fallback_bank = ctx->last_fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off_span_active = 0;
    ctx->lcd_off_span_start_cycles = ctx->lcd_off_span_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = ctx->frame_lcd_transitions = ctx->frame_lcd_spans = ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = ctx->total_lcd_transitions = ctx->total_lcd_spans = 0;
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;
    ctx->dispatch_fallbacks = 0;
    ctx->frame_first_fallback_bank = ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = ctx->frame_last_fallback_address = 0;
    ctx->interpreter_entries = ctx->interpreter_instructions = ctx->interpreter_cycles = 0;
    ctx->frame_interpreter_instructions = ctx->frame_interpreter_cycles = 0;
    ctx->coverage_gap = GBCoverageGap{};
    memset(ctx->hotspots, 0, sizeof ctx->hotspots);
    memset(ctx->fallback_sites, 0, sizeof ctx->fallback_sites);
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    memset(ctx->perf_counters, 0, sizeof ctx->perf_counters);

    ctx->last_joypad = 0xFF;
    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The upper ROM window starts at bank 1, matching the cached rom_bank two lines down.
    ctx->rom_bank_lower = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
    // Clears the block first, since load_post_boot writes only selected entries.
    memset(ctx->io, 0, kIoSize);
    if (hard) load_post_boot(ctx);
    // Runs last, so the picture processor is reset against the finished I/O values.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    // Read before the assignment replaces the old table; afterwards the two cases could not be
    // told apart.
    const bool loader_was_missing = ctx->callbacks.load_battery_ram == nullptr;
    ctx->callbacks = *callbacks;
    // A front-end installed after the image was loaded still gets the
    // persisted data in, once.
    if (loader_was_missing && ctx->callbacks.load_battery_ram) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

void gb_context_set_save_id(GBContext* ctx, const char* name) {
    if (!ctx) return;
    // Clearing the whole field supplies the terminator for the copy below, which is cut to one
    // byte less than the field. A null or empty name just clears the identity.
    memset(ctx->save_id, 0, sizeof ctx->save_id);
    if (name && *name) {
        size_t n = strnlen(name, sizeof ctx->save_id - 1);
        memcpy(ctx->save_id, name, n);
    }
}

// Compares with the title as gb_context_get_rom_title cleans it up, so an image without a usable
// title is compared with that function's fallback name.
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* save_id) {
    char title[17];
    gb_context_get_rom_title(ctx, title);
    return strcmp(save_id ? save_id : "", title) != 0;
}
}
