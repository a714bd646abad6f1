/*
 * Writes the whole machine to one file and restores it from there. A file holds a header, a
 * fixed-layout core record and then the memory, picture and audio sections, in an order that the
 * save and load functions must share. One field table drives both capture and restore of the core
 * record, so the two directions cannot drift apart. Loading first compares the header with the
 * running context, then reads every section into buffers and validates the indexes and counts, and
 * only after that overwrites the machine. Host-side settings of the running program are kept
 * across the restore, and timing fields outside the record are rebuilt from it.
 */
#include "savestate.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio.h"
#include "durable_file.h"
#include "input_file.h"
#include "ppu.h"
#include "savestate_validate.h"
#include "tick.h"

static_assert(std::endian::native == std::endian::little,
              "the savestate sections are copied as little-endian host memory");

namespace {

// The start value and the prime are part of the file format: changing either gives a ROM a
// different hash, and existing savestates would be refused as a ROM mismatch.
constexpr uint64_t kHashStart = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// These sizes are the same for every model. The I/O section has 129 bytes because the interrupt
// enable register is kept at index 0x80, after the 128 registers.
constexpr uint32_t kWramSize = 0x8000, kVramSize = 0x4000, kOamSize = 160, kHramSize = 127, kIoSize = 129;

// Ties a position in the file to a position in GBContext. The file offset must stay as it is,
// while the context offset comes from the compiler, so context members can be reordered without
// changing the format.
struct CoreField {
    uint16_t state_offset;
    uint16_t width;
    size_t context_offset;
};

// The width follows the member's type, so changing a type changes the format. Widening sp, two
// bytes at 0x008, would make it run into pc at 0x00A.
#define F(off, member) {off, sizeof(GBContext::member), offsetof(GBContext, member)}
// For a member whose width is spelled out instead of taken from its type; an assertion below the
// table holds the number to the real size.
#define FN(off, member, width) {off, width, offsetof(GBContext, member)}
// Every field of the core-state section, at its offset in the file.
const CoreField kCoreFields[] = {
    F(0x000, f), F(0x001, a), F(0x002, c), F(0x003, b), F(0x004, e), F(0x005, d), F(0x006, l), F(0x007, h),
    F(0x008, sp), F(0x00A, pc),
    F(0x00C, f_z), F(0x00D, f_n), F(0x00E, f_h), F(0x00F, f_c), F(0x010, ime), F(0x011, ime_pending),
    F(0x012, halted), F(0x013, stopped), F(0x014, stop_mode_active), F(0x015, halt_bug), F(0x016, single_step),
    F(0x017, cgb_double_speed), F(0x018, cgb_system_cycle_remainder),
    F(0x020, config), F(0x120, save_id),
    F(0x160, rom_bank), F(0x162, ram_bank), F(0x163, wram_bank), F(0x164, vram_bank),
    F(0x165, mbc_type), F(0x166, ram_enabled), F(0x167, mbc_mode), F(0x168, rom_bank_lower),
    F(0x169, rom_bank_upper), F(0x16A, mbc1_multicart), F(0x16B, rtc_mode), F(0x16C, rtc_reg),
    F(0x16D, last_joypad), F(0x16E, fallback_occurred), F(0x170, last_fallback_bank),
    F(0x172, coverage_gap.recorded), F(0x173, coverage_gap.opcode), F(0x174, coverage_gap.bank),
    F(0x176, frame_first_fallback_bank), F(0x178, frame_last_fallback_bank), F(0x17A, last_fallback_address),
    F(0x17C, frame_first_fallback_address), F(0x17E, frame_last_fallback_address),
    F(0x180, div_counter), F(0x182, tima_reload_state),
    F(0x184, dma.active), F(0x185, dma.pending), F(0x186, dma.source_high), F(0x187, dma.active_source_high),
    F(0x188, dma.progress), F(0x18A, dma.cycles_remaining), F(0x18C, dma.start_delay),
    F(0x18E, hdma.source), F(0x190, hdma.dest), F(0x192, hdma.blocks_remaining), F(0x193, hdma.active),
    F(0x194, hdma.hblank_mode), F(0x196, deferred_cycles), F(0x198, in_deferred_tick),
    F(0x19C, serial_active), F(0x19D, serial_fast_clock), F(0x1A0, serial_cycles_remaining),
    F(0x1A8, rtc.s), F(0x1A9, rtc.m), F(0x1AA, rtc.h), F(0x1AB, rtc.dl), F(0x1AC, rtc.dh),
    F(0x1AD, rtc.latched_s), F(0x1AE, rtc.latched_m), F(0x1AF, rtc.latched_h), F(0x1B0, rtc.latched_dl),
    F(0x1B1, rtc.latched_dh), F(0x1B2, rtc.latch_state), F(0x1B8, rtc.last_time), F(0x1C0, rtc.active),
    F(0x1C8, cycles), F(0x1D0, total_cycles),
    F(0x1D8, frame_cycles), F(0x1DC, last_sync_cycles), F(0x1E0, run_cycle_budget), F(0x1E4, run_start_cycles),
    F(0x1E8, frame_done), F(0x1E9, lcd_off_span_active),
    F(0x1EC, lcd_off_span_start_cycles), F(0x1F0, lcd_off_span_start_frame_cycles), F(0x1F4, frame_lcd_off_cycles),
    F(0x1F8, frame_lcd_transitions), F(0x1FC, frame_lcd_spans), F(0x200, last_lcd_off_span),
    F(0x208, total_lcd_off_cycles), F(0x210, total_lcd_transitions), F(0x218, total_lcd_spans),
    F(0x220, frame_fallbacks),
    F(0x228, dispatch_fallbacks), F(0x230, interpreter_entries), F(0x238, interpreter_instructions),
    F(0x240, interpreter_cycles), F(0x248, frame_interpreter_instructions), F(0x250, frame_interpreter_cycles),
    F(0x258, coverage_gap.address),
    FN(0x260, hotspots, 640),
    F(0x4E0, completed_frames),
};
#undef F
#undef FN

// The hotspots start at 0x260, and 640 bytes (0x280) take them exactly to 0x4E0, where
// completed_frames begins. Any growth would overlap it.
static_assert(sizeof(GBContext::hotspots) == 640);
// Both fill their slots without a gap: config runs from 0x020 to 0x120, and save_id from there to
// 0x160, where rom_bank begins.
static_assert(sizeof(GBContext::config) == 256 && sizeof(GBContext::save_id) == 64);

struct Sections {
    uint32_t eram, ppu, apu;
};

// A part the context does not have gets length 0, which both directions treat as an absent
// section. Save and load both take their lengths from here.
Sections sections_of(const GBContext* ctx) {
    return {uint32_t(ctx->eram ? ctx->eram_size : 0), ctx->ppu ? uint32_t(ppu_record_size()) : 0u,
            ctx->apu ? uint32_t(gb_audio_state_size()) : 0u};
}

// Cartridge RAM, picture processor and audio are not required, since their sections may be absent.
// Everything tested here is read or written without a further check.
bool usable(const GBContext* ctx, const char* path) {
    return ctx && path && *path && ctx->rom && ctx->rom_size && ctx->wram && ctx->vram && ctx->oam && ctx->hram &&
           ctx->io;
}

}  // namespace

extern "C" {

// Each byte is mixed in by xor before the multiplication, and that order matters to the result. A
// missing or empty ROM gives 0.
uint64_t tsrt_savestate_rom_hash(const uint8_t* rom, uint64_t size) {
    if (!rom || !size) return 0;
    uint64_t h = kHashStart;
    for (uint64_t i = 0; i < size; i++) {
        h ^= rom[i];
        h *= kFnvPrime;
    }
    return h;
}

void tsrt_capture_core_state(const GBContext* ctx, GBCoreState* out) {
    // The record has gaps between its fields. Clearing it first keeps stray stack bytes out of the
    // file and makes equal machines give equal records.
    memset(out->bytes, 0, sizeof out->bytes);
    const auto* base = reinterpret_cast<const uint8_t*>(ctx);
    for (const CoreField& f : kCoreFields) memcpy(out->bytes + f.state_offset, base + f.context_offset, f.width);
}

// Copies every field in the table, including save_id and the whole config. A caller that wants to
// keep its own host settings must set them aside first, as the load function does.
void tsrt_restore_core_state(GBContext* ctx, const GBCoreState* state) {
    auto* base = reinterpret_cast<uint8_t*>(ctx);
    for (const CoreField& f : kCoreFields) memcpy(base + f.context_offset, state->bytes + f.state_offset, f.width);
    // Restored texts are always terminated.
    ctx->save_id[sizeof ctx->save_id - 1] = 0;
    ctx->config.host_configuration.policy_id[sizeof ctx->config.host_configuration.policy_id - 1] = 0;
    ctx->config.host_configuration.sha256[sizeof ctx->config.host_configuration.sha256 - 1] = 0;
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!usable(ctx, path)) return false;
    // This and the audio sync must come before anything is copied, because the header, core record
    // and memories are taken one after another and have to describe the same moment.
    tsrt_settle(ctx);
    tsrt_audio_sync(ctx);

    // From here on the handle ends in one of two ways: aborted after a failed step, or handed to
    // the commit.
    GBDurableFile* file = tsrt_durable_open(path);
    if (!file) {
        fprintf(stderr, "[TSRT] Failed to open savestate for writing: %s\n", path);
        return false;
    }
    Sections s = sections_of(ctx);
    GBSavestateHeader header{};
    header.magic = GB_SAVESTATE_MAGIC;
    header.version = GB_SAVESTATE_VERSION;
    header.rom_hash = tsrt_savestate_rom_hash(ctx->rom, ctx->rom_size);
    header.rom_size = uint32_t(ctx->rom_size);
    header.eram_size = uint32_t(ctx->eram_size);
    header.wram_size = kWramSize;
    header.vram_size = kVramSize;
    header.oam_size = kOamSize;
    header.hram_size = kHramSize;
    header.io_size = kIoSize;
    header.ppu_size = s.ppu;
    header.apu_size = s.apu;
    GBCoreState core;
    tsrt_capture_core_state(ctx, &core);

    std::vector<uint8_t> apu;
    bool ok = true;
    // The audio state goes through its own serializer instead of a raw copy. It is built before
    // the first write, so a failure here skips all the writes and leads to the abort.
    if (s.apu) {
        apu.resize(s.apu);
        if (!gb_audio_save_state(ctx->apu, apu.data(), apu.size())) {
            fprintf(stderr, "[TSRT] Failed to serialize APU state for savestate: %s\n", path);
            ok = false;
        }
    }
    // The order of these writes is the file layout and must match the sizes array in the load
    // function. The chain stops at the first failure, and sections that are absent are passed with
    // length 0.
    ok = ok && tsrt_durable_write(file, &header, sizeof header) && tsrt_durable_write(file, core.bytes, sizeof core.bytes) &&
         tsrt_durable_write(file, ctx->eram, s.eram) && tsrt_durable_write(file, ctx->wram, kWramSize) &&
         tsrt_durable_write(file, ctx->vram, kVramSize) && tsrt_durable_write(file, ctx->oam, kOamSize) &&
         tsrt_durable_write(file, ctx->hram, kHramSize) && tsrt_durable_write(file, ctx->io, kIoSize) &&
         tsrt_durable_write(file, ctx->ppu, s.ppu) && tsrt_durable_write(file, apu.data(), s.apu);
    if (!ok) {
        tsrt_durable_abort(file);
        fprintf(stderr, "[TSRT] Failed to write savestate: %s\n", path);
        return false;
    }
    // The save counts as done only once the commit succeeds; successful writes alone are not
    // reported as a saved state.
    if (!tsrt_durable_commit(file)) {
        fprintf(stderr, "[TSRT] Failed to write savestate: %s\n", path);
        return false;
    }
    printf("[TSRT] Saved state to %s\n", path);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!usable(ctx, path)) return false;
    int status = 0;
    FILE* fp = tsrt_open_input_file(path, &status, nullptr);
    if (!fp) {
        if (status == GB_INPUT_FILE_NOT_REGULAR)
            fprintf(stderr, "[TSRT] Savestate is not a regular file: %s\n", path);
        else
            fprintf(stderr, "[TSRT] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    // Each refusal is the message text followed by the path.
    auto refuse = [&](const char* text) {
        // Closes the file, so it may be used only while the file is open; the failures after the
        // reads return directly instead.
        fprintf(stderr, "[TSRT] %s%s\n", text, path);
        fclose(fp);
        return false;
    };
    GBSavestateHeader header;
    if (fread(&header, 1, sizeof header, fp) != sizeof header) return refuse("Failed to read savestate header: ");
    if (header.magic != GB_SAVESTATE_MAGIC) return refuse("Savestate has invalid magic: ");
    // Only the exact version is accepted; there is no conversion from another layout.
    if (header.version != GB_SAVESTATE_VERSION) {
        fprintf(stderr, "[TSRT] Savestate version mismatch for %s (got %u, expected %u)\n", path, header.version,
                unsigned(GB_SAVESTATE_VERSION));
        fclose(fp);
        return false;
    }
    // The sizes are compared at 32 bits and again at full width, so a ROM too large for the header
    // field cannot match by truncation. The hash comes last because it walks the whole ROM, which
    // is skipped when the sizes already differ.
    if (header.rom_size != uint32_t(ctx->rom_size) || uint64_t(header.rom_size) != ctx->rom_size ||
        header.rom_hash != tsrt_savestate_rom_hash(ctx->rom, ctx->rom_size))
        return refuse("Savestate ROM mismatch for ");
    Sections s = sections_of(ctx);
    if (header.eram_size != s.eram || uint64_t(s.eram) != (ctx->eram ? ctx->eram_size : 0) ||
        header.wram_size != kWramSize || header.vram_size != kVramSize || header.oam_size != kOamSize ||
        header.hram_size != kHramSize || header.io_size != kIoSize)
        return refuse("Savestate memory layout mismatch for ");
    // The picture record is copied as raw memory, so a build whose record has another size cannot
    // use the file.
    if (header.ppu_size != s.ppu) return refuse("Savestate PPU layout mismatch for ");
    if (header.apu_size != s.apu) return refuse("Savestate APU layout mismatch for ");

    GBCoreState core;
    if (fread(core.bytes, 1, sizeof core.bytes, fp) != sizeof core.bytes) {
        fclose(fp);
        return false;
    }
    // The positions here are the indexes into data used below: 0 is cartridge RAM, 1 to 5 are the
    // fixed memories, 6 the picture record and 7 the audio state.
    const uint32_t sizes[] = {s.eram, kWramSize, kVramSize, kOamSize, kHramSize, kIoSize, s.ppu, s.apu};
    std::vector<uint8_t> data[8];
    for (int i = 0; i < 8; i++) {
        if (!sizes[i]) continue;
        data[i].resize(sizes[i]);
        // Everything lands in buffers first, so a file that ends early is refused while the
        // machine is still untouched.
        if (fread(data[i].data(), 1, sizes[i], fp) != sizes[i])
            return refuse("Failed to load savestate data: ");
    }
    fclose(fp);

    // Values used as indexes and counts are checked before anything changes.
    char why[160];
    // Absent picture or audio sections are passed as null rather than as a pointer into an empty
    // vector.
    if (!tsrt_savestate_validate(ctx, &core, s.ppu ? data[6].data() : nullptr, s.apu ? data[7].data() : nullptr,
                                 why, sizeof why)) {
        fprintf(stderr, "[TSRT] Savestate has out-of-range state (%s): %s\n", why, path);
        return false;
    }

    if (s.eram) memcpy(ctx->eram, data[0].data(), s.eram);
    memcpy(ctx->wram, data[1].data(), kWramSize);
    memcpy(ctx->vram, data[2].data(), kVramSize);
    memcpy(ctx->oam, data[3].data(), kOamSize);
    memcpy(ctx->hram, data[4].data(), kHramSize);
    memcpy(ctx->io, data[5].data(), kIoSize);
    if (s.ppu) memcpy(ctx->ppu, data[6].data(), s.ppu);
    if (s.apu && !gb_audio_load_state(ctx->apu, data[7].data(), s.apu)) {
        fprintf(stderr, "[TSRT] Failed to restore APU state from savestate: %s\n", path);
        return false;
    }
    // The host side of the run that made the state stays that run's: the
    // running program's save identity (where its battery files go) and its
    // clock override (the time written into the clock record) are its own.
    char own_save_id[sizeof ctx->save_id];
    // These copies must be taken before the core restore, which overwrites save_id and all of
    // config, and are put back right after it.
    memcpy(own_save_id, ctx->save_id, sizeof own_save_id);
    const uint8_t own_rtc_override = ctx->config.rtc_override;
    const uint64_t own_rtc_unix_time = ctx->config.rtc_unix_time;
    tsrt_restore_core_state(ctx, &core);
    memcpy(ctx->save_id, own_save_id, sizeof own_save_id);
    ctx->config.rtc_override = own_rtc_override;
    ctx->config.rtc_unix_time = own_rtc_unix_time;

    // None of the audio span and lag fields set here are in the core table. They would otherwise
    // keep values from the machine before the load, so they are cleared or derived from the fields
    // just restored, which is why this follows the restore.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
    ctx->audio_span_div_counter = ctx->div_counter;
    ctx->audio_span_cycle_remainder = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_span_double_speed = ctx->cgb_double_speed ? 1 : 0;
    ctx->lag_cycles = 0;
    // Comes last, when every restored field is in place, because the schedule held until now was
    // made for the previous state.
    tsrt_reschedule(ctx);
    printf("[TSRT] Loaded state from %s\n", path);
    return true;
}
}
