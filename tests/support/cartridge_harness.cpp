/*
 * Runs a test cartridge in a fresh machine until it reports a verdict or its cycle limit is
 * reached. The image's header bytes and the options shape the configuration, and a callback
 * gathers serial output through a file-level pointer that is set only during the run. Serial text
 * is judged after every slice; the cartridge RAM report and the screen are read again after each
 * frame and once more at the end. The RAM report readers also work on their own with any context.
 */
#include "cartridge_harness.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "dispatch.h"
#include "gb_context.h"
#include "memory_bus.h"
#include "run_loop.h"

namespace {

// The run whose serial stream the callback appends to; runs do not nest.
std::string* g_serial_sink = nullptr;

// The callback is given no pointer to the run, hence the global. Bytes that arrive while no sink
// is set are dropped.
void collect_serial(GBContext*, uint8_t byte) {
    if (g_serial_sink) g_serial_sink->push_back((char)byte);
}

void read_memory_report(const GBContext* ctx, CartridgeRun* run) {
    const CartridgeRamReport report = read_cartridge_ram_report(ctx);
    run->memory_signature = report.signature;
    // Without the signature the RAM may hold anything, so status and text keep their former
    // values.
    if (!run->memory_signature) return;
    run->memory_status = (uint8_t)report.status;
    run->memory_text = report.text;
}

// Test cartridges print with a font whose tile numbers are the character
// codes; rows of the 32 x 32 map become lines, trailing blanks dropped.
void read_screen(const GBContext* ctx, CartridgeRun* run) {
    run->screen_text.clear();
    if (!ctx->vram) return;
    for (int row = 0; row < 32; row++) {
        std::string line;
        for (int col = 0; col < 32; col++) {
            // The map starts at offset 0x1800 with 32 tiles a row: row 1, column 2 is at 0x1822.
            // Codes outside printable ASCII become blanks.
            uint8_t t = ctx->vram[0x1800 + row * 32 + col];
            line.push_back(t >= 0x20 && t < 0x7F ? (char)t : ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        run->screen_text += line;
        run->screen_text.push_back('\n');
    }
}

// Starts afresh on each call and takes the first source that gives a verdict: serial text, then
// the RAM report, then the screen. In the RAM report 0 passes, 3 fails, and 0x80 counts as
// unfinished and leaves the decision to the screen.
void judge(CartridgeRun* run) {
    run->passed = run->serial.find("Passed") != std::string::npos;
    run->failed = run->serial.find("Failed") != std::string::npos;
    if (!run->passed && !run->failed && run->memory_signature && run->memory_status != 0x80) {
        run->passed = run->memory_status == 0;
        run->failed = run->memory_status != 0;
    }
    if (!run->passed && !run->failed) {
        run->passed = run->screen_text.find("Passed") != std::string::npos;
        run->failed = run->screen_text.find("Failed") != std::string::npos;
    }
}

}  // namespace

CartridgeRamReport read_cartridge_ram_report(const GBContext* ctx) {
    CartridgeRamReport report;
    if (!ctx->eram || ctx->eram_size == 0) return report;
    const uint8_t* m = ctx->eram;
    report.status = m[0];
    // The size test comes first so that a RAM of fewer than four bytes is not read past its end.
    // The status above is filled in even without the signature, so check the signature before
    // using it.
    report.signature = ctx->eram_size >= 4 && m[1] == 0xDE && m[2] == 0xB0 && m[3] == 0x61;
    // The text ends at the first zero byte or at the end of the RAM, whichever comes first.
    for (uint64_t i = 4; i < ctx->eram_size && m[i] != 0; i++) report.text.push_back((char)m[i]);
    return report;
}

// Does the same signature check without copying the text, which suits repeated polling.
bool cartridge_ram_report_finished(const GBContext* ctx) {
    if (!ctx->eram || ctx->eram_size < 4) return false;
    const uint8_t* m = ctx->eram;
    return m[1] == 0xDE && m[2] == 0xB0 && m[3] == 0x61 && m[0] != 0x80;
}

bool cartridge_machine_ready() {
    GBContext* ctx = gb_context_create(nullptr);
    if (!ctx) return false;
    // Two neighbouring addresses get different values, so a bus that returns a constant or just
    // the last byte written does not pass.
    gb_write8(ctx, 0xC123, 0x5A);
    gb_write8(ctx, 0xC124, 0xA5);
    bool ok = gb_read8(ctx, 0xC123) == 0x5A && gb_read8(ctx, 0xC124) == 0xA5;
    gb_context_destroy(ctx);
    return ok;
}

// An empty result means failure, for a file that cannot be opened as well as for an empty one;
// error may be null.
std::vector<uint8_t> read_cartridge_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return {};
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() && error) *error = "empty image " + path;
    return bytes;
}

CartridgeRun run_cartridge(const std::string& path, const CartridgeRunOptions& options) {
    CartridgeRun run;
    std::vector<uint8_t> rom = read_cartridge_file(path, &run.error);
    if (rom.empty()) return run;

    GBConfig cfg = *Quorlin_default_config();
    cfg.model = options.model;
    // Header byte 0x143 decides: 0x80 sets supported only, 0xC0 sets supported and only, and 0x00
    // on model 1 selects compatibility mode. A shorter image counts as 0x00.
    cfg.cgb_supported = rom.size() > 0x143 && (rom[0x143] & 0x80) ? 1 : 0;
    cfg.cgb_only = rom.size() > 0x143 && rom[0x143] == 0xC0 ? 1 : 0;
    cfg.cgb_compatibility_mode = options.model == 1 && !cfg.cgb_supported ? 1 : 0;
    cfg.audio_enabled = options.with_audio ? 1 : 0;
    cfg.serial_enabled = 1;
    GBContext* ctx = gb_context_create(&cfg);
    if (!ctx) {
        run.error = "context creation failed";
        return run;
    }
    Quorlin_init(ctx, rom.data(), rom.size());
    GBPlatformCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.serial_byte = collect_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    g_serial_sink = &run.serial;
    run.loaded = true;

    // Frames as the interactive loop runs them, in slices of one frame so that
    // a cartridge with the LCD off still advances; the verdict is checked
    // after each slice.
    constexpr uint32_t kSlice = 70224;
    while (run.cycles < options.max_cycles) {
        gb_reset_frame(ctx);
        // A slice can end before the frame does, so slices repeat until frame_done. The limit is
        // checked only between slices, so the cycle count may end above it.
        while (!ctx->frame_done && run.cycles < options.max_cycles) {
            run.cycles += gb_run_cycles(ctx, kSlice);
            judge(&run);
            // Leaves only the inner loop; the judge call after the frame's reads then ends the
            // outer one.
            if (run.passed || run.failed) break;
        }
        if (ctx->frame_done) run.frames++;
        read_memory_report(ctx, &run);
        read_screen(ctx, &run);
        judge(&run);
        if (run.passed || run.failed) break;
    }
    // Needed when the loop never ran, as with a limit of 0: memory and screen are still reported.
    read_memory_report(ctx, &run);
    read_screen(ctx, &run);
    judge(&run);
    // The sink points into this function's local run, so it must not stay set after the return.
    g_serial_sink = nullptr;
    gb_context_destroy(ctx);
    return run;
}
