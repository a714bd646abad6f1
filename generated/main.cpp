// The program's entry: the command line, start-up and model choice, the frame
// loops, the end-of-run steps and the exit status.
#include <SDL.h>

#include <cctype>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../platform/file_dialog.h"
#include "../platform/gb_platform.h"
#include "../runtime/audio.h"
#include "../runtime/audio_stats.h"
#include "../runtime/data_mod.h"
#include "../runtime/diff.h"
#include "../runtime/dispatch.h"
#include "../runtime/fallback.h"
#include "../runtime/input_file.h"
#include "../runtime/ppu.h"
#include "../runtime/run_loop.h"
#include "../runtime/savestate.h"
#include "../runtime/sha256.h"
#include "../runtime/serial_output.h"
#include "../runtime/state_json.h"
#include "../runtime/tick.h"
#include "../runtime/trace.h"
#include "quorlin_program.h"

namespace {

using ull = unsigned long long;

// The largest image any bank controller here can map (MBC5: 512 banks of 16 KiB).
constexpr long kMaxImageSize = 8L * 1024 * 1024;
// One frame: 154 lines of 456 dots.
constexpr uint32_t kSliceCycles = 70224;
// A budget too large to matter within a frame: 4294967295 cycles is about 61,000 frames of 70224.
// Callers still loop on frame_done, so a call that returns early is simply repeated.
constexpr uint32_t kNoBudget = 0xFFFFFFFFu;

// Every value the command line sets. Texts point into argv, which lives for
// the whole process.
struct Options {
    const char* rom = nullptr;
    const char* save_dir = nullptr;
    const char* model = "auto";
    bool rtc_override = false;
    uint64_t rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;
    bool no_audio = false;
    uint8_t native_presentation = 0;
    bool benchmark = false;
    bool headless = false;
    uint64_t limit_frames = 0;
    bool stop_on_serial_verdict = false;
    bool stop_on_test_breakpoint = false;
    bool serial_stdout = false;
    int smooth_lcd = -1;  // -1 keeps the front-end's own setting
    const char* load_state = nullptr;
    const char* save_state = nullptr;
    const char* dump_state = nullptr;
    const char* data_mod = nullptr;
    bool report_performance_counters = false;
    bool debug_performance = false;
    // Zero means off for both thresholds: the loops test for a value above 0 before they compare
    // any time with it.
    double slow_frame_ms = 0.0;
    double slow_vsync_ms = 0.0;
    bool log_frame_fallbacks = false;
    bool report_hotspots = false;
    uint32_t hotspot_limit = 8;
    bool log_lcd_transitions = false;
    bool scalar_timer = false;
    bool eager_audio = false;
    bool debug_audio = false;
    uint32_t debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    const char* input_script = nullptr;
    const char* record_input = nullptr;
    const char* dump_frames = nullptr;
    const char* dump_present_frames = nullptr;
    const char* screenshot_prefix = nullptr;
    bool differential = false;
    // This default counts only when no frame limit is given; run passes 0 steps when
    // --differential-frames stands without an explicit step count.
    uint64_t differential_steps = 10000;
    bool differential_steps_explicit = false;
    uint64_t differential_frames = 0;
    const char* differential_state = nullptr;
    uint64_t differential_log = 1000;
    bool differential_no_memory = false;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_mismatch = 0;
};

// Text that does not start with a number gives 0, which the instruction and frame limits both
// treat as "no limit". A value too large for 64 bits becomes the largest one.
uint64_t parse_u64(const char* text) { return strtoull(text, nullptr, 10); }

// strtoul is 64-bit here; a 32-bit option saturates at its own maximum.
uint32_t parse_u32(const char* text) {
    // For example, 5000000000 fits the 64-bit result and is then cut to 4294967295 instead of
    // wrapping round to 705032704.
    unsigned long value = strtoul(text, nullptr, 10);
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Text without a leading number gives 0.0, which leaves the matching slow-frame or slow-vsync log
// switched off.
double parse_ms(const char* text) { return strtod(text, nullptr); }

// Tells parse_options how many arguments an option consumes: none, exactly one, or one only if the
// next argument does not begin with '-'.
enum class Arg { Flag, Value, OptionalNumber };

// Fail stops the parse at once and makes run return 1, so a handler has to print its own message
// before returning it.
enum class Parse { Continue, Fail };

// What one option does with its value (null for a flag). Options that act at
// once print their note or fail here.
using Handler = Parse (*)(Options&, const char*);

// One row of the option table. The handler is a plain function pointer, so the lambdas in the
// table may not capture anything; they reach their target through the Options reference or through
// runtime globals.
struct OptionSpec {
    const char* name;
    Arg arg;
    Handler handle;
};

// These three macros write the handlers that only store a value. They are undefined right after
// the table because their short names could clash with later code.
#define ON(field) [](Options& o, const char*) { o.field = true; return Parse::Continue; }
#define TEXT(field) [](Options& o, const char* v) { o.field = v; return Parse::Continue; }
#define U64(field) [](Options& o, const char* v) { o.field = parse_u64(v); return Parse::Continue; }

// parse_options looks each argument up here and runs its handler in command-line order, so when an
// option is repeated the later value replaces the earlier one. A new option needs a row here and a
// new total in the assertion below.
const OptionSpec kOptions[] = {
    {"--log-file", Arg::Value, [](Options&, const char*) { return Parse::Continue; }},  // first pass
    {"--rom", Arg::Value, TEXT(rom)},
    {"--save-dir", Arg::Value, TEXT(save_dir)},
    {"--model", Arg::Value, TEXT(model)},
    {"--rtc-unix-time", Arg::Value,
     [](Options& o, const char* v) {
         char* end = nullptr;
         errno = 0;
         // An empty text skips strtoull and leaves end null; the test below checks for the empty
         // text first, so end is not dereferenced then. With "12x", end stops at the 'x' and the
         // option is refused.
         uint64_t t = *v ? strtoull(v, &end, 10) : 0;
         if (!*v || *end != '\0') {
             fprintf(stderr, "Invalid RTC Unix time: %s\n", v);
             return Parse::Fail;
         }
         o.rtc_override = true;
         o.rtc_unix_time = t;
         return Parse::Continue;
     }},
    {"--ignore-rtc-persistence", Arg::Flag, ON(ignore_rtc_persistence)},
    {"--no-audio", Arg::Flag, ON(no_audio)},
    {"--native-presentation", Arg::Value,
     [](Options& o, const char* v) {
         if (strcmp(v, "native") == 0) {
             o.native_presentation = 1;
         } else if (strcmp(v, "original") == 0) {
             o.native_presentation = 0;
         } else {
             fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v);
             return Parse::Fail;
         }
         return Parse::Continue;
     }},
    {"--benchmark", Arg::Flag, ON(benchmark)},
    {"--headless", Arg::Flag, ON(headless)},
    {"--limit", Arg::Value,
     [](Options&, const char* v) {
         // Goes straight to the runtime global, not to Options. gb_dispatch tests the count before
         // each pass, so a limit of 3 lets three passes run there and stops the context at the
         // fourth.
         tsrt_instruction_limit = parse_u64(v);
         printf("Instruction limit: %llu\n", static_cast<ull>(tsrt_instruction_limit));
         return Parse::Continue;
     }},
    {"--limit-frames", Arg::Value,
     [](Options& o, const char* v) {
         o.limit_frames = parse_u64(v);
         printf("Frame limit: %llu\n", static_cast<ull>(o.limit_frames));
         return Parse::Continue;
     }},
    {"--stop-on-serial-verdict", Arg::Flag, ON(stop_on_serial_verdict)},
    {"--serial-stdout", Arg::Flag, ON(serial_stdout)},
    {"--trace", Arg::Flag,
     [](Options&, const char*) {
         tsrt_trace_enabled = 1;
         printf("Trace enabled\n");
         return Parse::Continue;
     }},
    {"--trace-entries", Arg::Value,
     [](Options&, const char* v) {
         tsrt_set_trace_file(v);
         return Parse::Continue;
     }},
    {"--stop-on-test-breakpoint", Arg::Flag,
     [](Options& o, const char*) {
         // Two switches are needed: the global is the runtime's side, while the field lets
         // verdict_reached end the loop once the hit is reported.
         tsrt_test_breakpoint_enabled = 1;
         o.stop_on_test_breakpoint = true;
         return Parse::Continue;
     }},
    {"--input", Arg::Value,
     [](Options& o, const char* v) {
         // The script goes to the front-end at once so that a bad one fails during parsing. The
         // text is also kept, because a differential run receives it through its own options
         // record and the benchmark note checks whether it was given.
         if (!gb_platform_set_input_script(v)) {
             fprintf(stderr, "Invalid input script\n");
             return Parse::Fail;
         }
         o.input_script = v;
         return Parse::Continue;
     }},
    {"--record-input", Arg::Value,
     [](Options& o, const char* v) {
         o.record_input = v;
         gb_platform_set_input_record_file(v);
         return Parse::Continue;
     }},
    {"--dump-frames", Arg::Value,
     [](Options& o, const char* v) {
         o.dump_frames = v;
         gb_platform_set_dump_frames(v);
         return Parse::Continue;
     }},
    {"--dump-present-frames", Arg::Value,
     [](Options& o, const char* v) {
         o.dump_present_frames = v;
         gb_platform_set_dump_present_frames(v);
         return Parse::Continue;
     }},
    {"--screenshot-prefix", Arg::Value,
     [](Options& o, const char* v) {
         o.screenshot_prefix = v;
         gb_platform_set_screenshot_prefix(v);
         return Parse::Continue;
     }},
    {"--smooth-lcd-transitions", Arg::Flag,
     [](Options& o, const char*) {
         // Stored and not applied here, since run_normal hands it to the front-end only after
         // gb_platform_init. If both this option and its opposite are given, the last one wins.
         o.smooth_lcd = 1;
         return Parse::Continue;
     }},
    {"--no-smooth-lcd-transitions", Arg::Flag,
     [](Options& o, const char*) {
         o.smooth_lcd = 0;
         return Parse::Continue;
     }},
    {"--load-state-file", Arg::Value, TEXT(load_state)},
    {"--save-state-file", Arg::Value, TEXT(save_state)},
    {"--dump-state", Arg::Value, TEXT(dump_state)},
    {"--data-mod", Arg::Value, TEXT(data_mod)},
    {"--report-performance-counters", Arg::Flag, ON(report_performance_counters)},
    {"--debug-performance", Arg::Flag, ON(debug_performance)},
    {"--log-slow-frames", Arg::Value,
     [](Options& o, const char* v) {
         o.slow_frame_ms = parse_ms(v);
         return Parse::Continue;
     }},
    {"--log-slow-vsync", Arg::Value,
     [](Options& o, const char* v) {
         o.slow_vsync_ms = parse_ms(v);
         return Parse::Continue;
     }},
    {"--log-frame-fallbacks", Arg::Flag, ON(log_frame_fallbacks)},
    {"--report-interpreter-hotspots", Arg::Flag, ON(report_hotspots)},
    {"--interpreter-hotspot-limit", Arg::Value,
     [](Options& o, const char* v) {
         o.hotspot_limit = parse_u32(v);
         return Parse::Continue;
     }},
    {"--log-lcd-transitions", Arg::Flag, ON(log_lcd_transitions)},
    {"--scalar-timer", Arg::Flag, ON(scalar_timer)},
    {"--eager-audio", Arg::Flag, ON(eager_audio)},
    {"--debug-audio", Arg::Flag, ON(debug_audio)},
    {"--debug-audio-seconds", Arg::Value,
     [](Options& o, const char* v) {
         o.debug_audio_seconds = parse_u32(v);
         return Parse::Continue;
     }},
    {"--debug-audio-trace", Arg::Flag, ON(debug_audio_trace)},
    {"--audio-stats", Arg::Flag, ON(audio_stats)},
    {"--differential", Arg::OptionalNumber,
     [](Options& o, const char* v) {
         // Without a number v is null: the mode is switched on, the default of 10000 steps stays,
         // and the explicit flag stays false so that a frame limit can take over as the only
         // bound.
         o.differential = true;
         if (v) {
             o.differential_steps = parse_u64(v);
             o.differential_steps_explicit = true;
         }
         return Parse::Continue;
     }},
    {"--differential-frames", Arg::Value, U64(differential_frames)},
    {"--differential-state", Arg::Value, TEXT(differential_state)},
    {"--differential-log", Arg::Value, U64(differential_log)},
    {"--differential-no-memory", Arg::Flag, ON(differential_no_memory)},
    {"--differential-log-fallbacks", Arg::Flag, ON(differential_log_fallbacks)},
    {"--differential-fail-on-fallback", Arg::Flag, ON(differential_fail_on_fallback)},
    {"--differential-inject-mismatch", Arg::Value, U64(differential_inject_mismatch)},
};

#undef ON
#undef TEXT
#undef U64

// Fails the build when a row is added or lost without this number being changed too.
static_assert(sizeof kOptions / sizeof kOptions[0] == 50, "the command line has 50 options");

const OptionSpec* find_option(const char* arg) {
    // The whole argument must match, so "--rom=game" is not found, while "--rom game" is. The
    // table is short and is read only at start-up, so a linear search is enough.
    for (const OptionSpec& option : kOptions)
        if (strcmp(arg, option.name) == 0) return &option;
    return nullptr;
}

// First pass: the last "--log-file" with a following argument names the log.
// Returns false when redirection failed (already reported).
bool redirect_log(int argc, char** argv) {
    // This pass runs before parse_options because handlers there already print notes and errors,
    // which should come after the redirection. The main pass meets the option again and only skips
    // over its value.
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Stepping over the path keeps it from being examined as an option itself. A trailing
        // "--log-file" with nothing after it leaves any earlier path in force.
        if (strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) path = argv[++i];
    }
    // No path, or an empty one, is not an error: output stays where it was and start-up goes on.
    if (!path || !*path) return true;
    if (gb_platform_redirect_logs(path) != GB_LOG_REDIRECTED) return false;
    fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return true;
}

// Main pass. Returns false when an option that acts at once failed.
bool parse_options(int argc, char** argv, Options& o) {
    // Starts at 1 because argv[0] is the program name. Each value is consumed by moving i past it,
    // so a value that looks like an option is not parsed a second time.
    for (int i = 1; i < argc; ++i) {
        const OptionSpec* option = find_option(argv[i]);
        // Unknown arguments are passed over silently, so a misspelt option has no effect and gives
        // no error.
        if (!option) continue;
        const char* value = nullptr;
        switch (option->arg) {
        case Arg::Flag: break;
        case Arg::Value:
            // A value option without its value is ignored.
            if (i + 1 >= argc) return true;
            value = argv[++i];
            break;
        case Arg::OptionalNumber:
            // "--differential 500" takes 500 as its value, while in "--differential --rom x" the
            // next argument begins with '-', so value stays null and "--rom" is handled on the
            // next turn.
            if (i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
            break;
        }
        if (option->handle(o, value) == Parse::Fail) return false;
    }
    return true;
}

// Reads the whole image into a heap block. Refuses anything that cannot be a
// cartridge: not a regular file, empty, or larger than any controller maps.
uint8_t* read_image(const char* path, long* size_out) {
    // On success the caller owns the block and must release it with free. On failure the result is
    // null, a message has been printed, the file is closed and size_out is left untouched.
    int status = 0;
    FILE* file = tsrt_open_input_file(path, &status, nullptr);
    if (!file) {
        if (status == GB_INPUT_FILE_NOT_REGULAR)
            fprintf(stderr, "ROM path is not a regular file: %s\n", path);
        else
            fprintf(stderr, "Failed to open ROM file: %s\n", path);
        return nullptr;
    }
    // Starting at -1 lets a failed seek end in the same refusal as an empty file, through the test
    // for size <= 0 below; ftell also reports failure as -1.
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // The limit itself is allowed: 512 banks of 16384 bytes are 8388608 bytes, and only a larger
    // file is refused. Checking before malloc keeps a huge file from being allocated.
    if (size > kMaxImageSize) {
        fprintf(stderr, "ROM file is larger than %ld bytes: %s\n", kMaxImageSize, path);
        fclose(file);
        return nullptr;
    }
    // The second half of this test also rewinds the file. Without it the read would start at the
    // end and return nothing.
    if (size <= 0 || fseek(file, 0, SEEK_SET) != 0) {
        fprintf(stderr, "ROM file is empty: %s\n", path);
        fclose(file);
        return nullptr;
    }
    uint8_t* image = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (!image) {
        fprintf(stderr, "Failed to allocate memory for ROM\n");
        fclose(file);
        return nullptr;
    }
    size_t got = fread(image, 1, static_cast<size_t>(size), file);
    fclose(file);
    // A short read would leave the tail of the block uninitialised, so the block is dropped, not
    // passed on with a smaller size.
    if (got != static_cast<size_t>(size)) {
        fprintf(stderr, "Failed to read ROM file\n");
        free(image);
        return nullptr;
    }
    *size_out = size;
    return image;
}

// The benchmark loop only emulates: one line for each option given that it
// therefore has no use for, so that none is dropped without a word.
void note_benchmark_ignored(const Options& o) {
    // Each row is tested by the option's resulting value, not by its presence: "--log-slow-frames
    // 0" leaves the threshold at 0 and gets no line, and a script path counts as given when its
    // pointer is set.
    const struct {
        bool given;
        const char* option;
        const char* why;
    } ignored[] = {
        {o.input_script != nullptr, "--input", "no events are polled, so the script is never applied"},
        {o.record_input != nullptr, "--record-input", "no events are polled, so nothing is recorded"},
        {o.dump_frames != nullptr, "--dump-frames", "no frame is drawn"},
        {o.dump_present_frames != nullptr, "--dump-present-frames", "no frame is drawn"},
        {o.screenshot_prefix != nullptr, "--screenshot-prefix", "no frame is drawn"},
        {o.smooth_lcd == 1, "--smooth-lcd-transitions", "no frame is presented"},
        {o.smooth_lcd == 0, "--no-smooth-lcd-transitions", "no frame is presented"},
        {o.slow_frame_ms > 0, "--log-slow-frames", "frames are not timed"},
        {o.slow_vsync_ms > 0, "--log-slow-vsync", "nothing is paced"},
        {o.log_frame_fallbacks, "--log-frame-fallbacks", "no frame lines are written"},
        {o.eager_audio, "--eager-audio", "sound is off"},
        {o.debug_audio, "--debug-audio", "sound is off"},
        {o.debug_audio_trace, "--debug-audio-trace", "sound is off"},
        {o.audio_stats, "--audio-stats", "sound is off"},
    };
    for (const auto& i : ignored)
        if (i.given) fprintf(stderr, "--benchmark ignores %s: %s\n", i.option, i.why);
}

// The interpreter-only program runs any cartridge: each keeps its battery,
// clock and slot files in a directory of its own, named from the header
// title (letters and digits; "game" without one) and the first 16 hex digits
// of the image's SHA-256, so that two games never share a file.
std::string cartridge_save_dir(const uint8_t* image, long size) {
    std::string name;
    // Reads at most 16 title bytes and stops early when the image is shorter, so a tiny image is
    // never read past its end.
    for (long i = 0x134; i <= 0x143 && i < size; ++i) {
        const uint8_t c = image[i];
        // The first byte outside printable ASCII ends the title, so zero padding is dropped. The
        // title "MY GAME" followed by a zero byte gives "MY_GAME". Replacing everything but
        // letters and digits keeps path separators out of the directory name.
        if (c < 0x20 || c > 0x7E) break;
        name.push_back(isalnum(c) ? char(c) : '_');
    }
    if (name.empty()) name = "game";
    uint8_t digest[32];
    // The hash covers the whole image, so two revisions with the same title still get different
    // directories, and changing even one byte of an image moves it to a new one.
    tsrt_sha256(image, static_cast<uint64_t>(size), digest);
    char hex[17];
    // Each call writes two digits and a terminator, which the next call overwrites. The last one
    // starts at offset 14 and puts its terminator at offset 16, the final element of hex.
    for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return name + "-" + hex;
}

// A performance-counter reading in milliseconds.
double now_ms() {
    // The starting point of the counter is arbitrary, so only the difference between two readings
    // means anything. Converting to double before multiplying by 1000 avoids overflowing the
    // 64-bit counter.
    uint64_t counter = SDL_GetPerformanceCounter();
    uint64_t frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0.0;
    return static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

// A test verdict that ends the run loops.
bool verdict_reached(const Options& o) {
    // A verdict seen by the runtime counts only if the matching option asked for it; otherwise the
    // run carries on past it.
    return (o.stop_on_serial_verdict && tsrt_serial_verdict_seen) ||
           (o.stop_on_test_breakpoint && tsrt_test_breakpoint_hit);
}

// Totals for one emulated frame. A frame shown in several slices is drawn several times, and the
// front-end's timing record is added after each drawing so that the log line covers all of them.
// Time spent waiting in vsync is not part of it.
struct RenderSums {
    double upload = 0, compose = 0, present = 0, render = 0;
    void add(const GBTimingInfo& t) {
        upload += t.upload_ms;
        compose += t.compose_ms;
        present += t.present_ms;
        render += t.render_ms;
    }
};

// Runs a frame, draws it, paces it and repeats until a verdict, the instruction limit, the frame
// limit or a false result from event polling ends it. With smooth transitions on, a long frame is
// split into slices that are drawn and paced inside the inner loop, and only the remainder is
// paced afterwards.
void interactive_loop(GBContext* ctx, const Options& o) {
    uint64_t frame_number = 0;
    for (;;) {
        GBTimingInfo timing{};
        RenderSums sums;
        double emulation_ms = 0.0;
        uint32_t paced = 0;
        gb_reset_frame(ctx);
        // gb_dispatch returns at once while stopped is set, so a flag left over from the previous
        // frame would keep translated code from running.
        ctx->stopped = 0;
        while (!ctx->frame_done) {
            // Read again for every slice, so a change of the setting takes effect within the
            // current frame.
            bool smooth = gb_platform_get_smooth_lcd_transitions();
            uint32_t before = ctx->frame_cycles;
            double t0 = now_ms();
            gb_run_cycles(ctx, smooth ? kSliceCycles : kNoBudget);
            emulation_ms += now_ms() - t0;
            // Tested before events and drawing, so the run ends in the middle of a frame: the
            // unfinished picture is not shown and the frame is not counted.
            if (verdict_reached(o) || tsrt_instruction_limit_reached) return;
            uint32_t after = ctx->frame_cycles;
            if (!gb_platform_poll_events(ctx)) return;
            // The cycles really run are used, not the budget asked for, because a run may end on
            // either side of it; pacing by the budget would let the clock drift.
            uint32_t ran = after - before;
            // A frame that finished within this slice is left to the code after the loop, which
            // draws and paces it once. Without the frame_done test it would be handled twice.
            if (smooth && ran >= kSliceCycles && !ctx->frame_done) {
                // A frame longer than one slice (LCD off) is shown and paced
                // slice by slice so the window stays responsive.
                if (!ctx->lcd_off_span_active && (ctx->io[0x40] & 0x80)) {
                    // Reached only when bit 7 of LCDC (FF40) is set and no LCD-off span is open;
                    // otherwise there is no current picture and the front-end draws its LCD-off
                    // frame instead.
                    if (const uint32_t* pixels = gb_get_framebuffer(ctx)) gb_platform_present_framebuffer(pixels);
                } else {
                    gb_platform_render_lcd_off_frame();
                }
                gb_platform_get_timing_info(&timing);
                sums.add(timing);
                // Waits for this slice now and adds it to paced, so that the end of the frame does
                // not wait for the same cycles again.
                gb_platform_vsync(ran);
                paced += ran;
            }
        }
        uint32_t cycles = ctx->frame_cycles;
        // For a frame of 150000 cycles with two slices of 70224 already paced, paced is 140448 and
        // rest is 9552. With smoothing off, paced is 0 and the whole frame is waited for here. The
        // comparison prevents an unsigned underflow.
        uint32_t rest = cycles > paced ? cycles - paced : 0;
        if (const uint32_t* pixels = gb_get_framebuffer(ctx)) gb_platform_render_frame(pixels);
        frame_number += 1;
        gb_platform_get_timing_info(&timing);
        sums.add(timing);
        // The time compared is emulation plus all drawing, without the pacing wait, since a frame
        // on schedule spends much of its time waiting. A frame with fallbacks is logged however
        // quick it was, if that log is on.
        if ((o.slow_frame_ms > 0 && emulation_ms + sums.render >= o.slow_frame_ms) ||
            (o.log_frame_fallbacks && ctx->frame_fallbacks != 0)) {
            fprintf(stderr,
                    "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
                    "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
                    "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                    static_cast<ull>(frame_number), emulation_ms, sums.render, sums.upload, sums.compose,
                    sums.present, cycles, ctx->frame_fallbacks, static_cast<ull>(ctx->frame_interpreter_instructions),
                    static_cast<ull>(ctx->frame_interpreter_cycles), ctx->frame_first_fallback_bank,
                    ctx->frame_first_fallback_address, ctx->frame_last_fallback_bank,
                    ctx->frame_last_fallback_address, static_cast<ull>(ctx->dispatch_fallbacks),
                    ctx->frame_lcd_off_cycles, ctx->frame_lcd_transitions, ctx->frame_lcd_spans,
                    ctx->last_lcd_off_span);
        }
        // Stays 0 when the slices have already paced the whole frame, so an old wait value is not
        // reported for it. Waits made inside the slices are not included either.
        double wait = 0.0;
        if (cycles > paced) {
            gb_platform_vsync(rest);
            gb_platform_get_timing_info(&timing);
            wait = timing.vsync_wait_ms;
        }
        if (o.slow_vsync_ms > 0 && wait >= o.slow_vsync_ms)
            fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", static_cast<ull>(frame_number), wait, rest);
        // Checked after drawing and pacing, so the last frame is fully shown; with a limit of 3
        // the third frame is presented before the loop returns.
        if (o.limit_frames != 0 && frame_number >= o.limit_frames) {
            fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<ull>(o.limit_frames));
            return;
        }
    }
}

// Emulates frames back to back with no drawing, polling or pacing. Unlike the interactive loop it
// looks for a verdict only between whole frames, so the frame in which one appears is completed.
// Without a frame limit, only a verdict or the instruction limit ends it.
void benchmark_loop(GBContext* ctx, const Options& o) {
    uint64_t frames = 0;
    if (!verdict_reached(o)) {
        for (;;) {
            gb_reset_frame(ctx);
            // Cleared for every frame for the same reason as in interactive_loop: a set flag makes
            // gb_dispatch return without doing work.
            ctx->stopped = 0;
            while (!ctx->frame_done && !tsrt_instruction_limit_reached) gb_run_cycles(ctx, kNoBudget);
            // The instruction limit ends the run like the frame limit, with
            // its own line already written.
            if (tsrt_instruction_limit_reached) return;
            frames += 1;
            if (o.limit_frames != 0 && frames >= o.limit_frames) break;
            if (verdict_reached(o)) break;
        }
    }
    fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<ull>(o.limit_frames));
}

// Has to run before the context is destroyed. The report is flushed while its context pointer is
// still set, and then the globals are cleared, because the atexit hook stays registered and must
// not find a pointer to freed memory. The limit callback is removed only if it is still the one
// run_normal installed.
void disarm_interpreter_report(bool armed) {
    if (armed) tsrt_flush_interpreter_summary();
    tsrt_interpreter_summary_ctx = nullptr;
    tsrt_interpreter_summary_enabled = 0;
    if (tsrt_instruction_limit_callback == tsrt_flush_interpreter_summary) tsrt_instruction_limit_callback = nullptr;
}

// The two end-of-run writes that decide the status; both are attempted.
int write_end_files(GBContext* ctx, const Options& o) {
    int status = 0;
    if (o.dump_state && !gb_context_write_state_json(ctx, o.dump_state)) {
        fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        status = 1;
    }
    if (o.save_state && !gb_context_save_state_file(ctx, o.save_state)) {
        fprintf(stderr, "Failed to write savestate: %s\n", o.save_state);
        status = 1;
    }
    return status;
}

// Owns the context and destroys it on every path out; the image stays with the caller. Start-up
// order matters: debug and mode switches come before gb_platform_init, callbacks after
// registration, and data mods and saved state after Quorlin_init.
int run_normal(const Options& o, const GBConfig& config, const uint8_t* image, long size) {
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_set_save_id(ctx, "Quorlin");
    tsrt_log_lcd_transitions = o.log_lcd_transitions ? 1 : 0;
    // Tracking serves two reports, the per-frame fallback line and the hotspot summary, so either
    // option turns it on.
    tsrt_dispatch_fallback_tracking_enabled = (o.log_frame_fallbacks || o.report_hotspots) ? 1 : 0;
    if (o.debug_audio) gb_audio_set_debug(1);
    gb_audio_set_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) gb_audio_set_debug_trace(1);
    audio_stats_set_log_to_console(o.audio_stats ? 1 : 0);
    // Headless shares the front-end's benchmark mode but still goes through interactive_loop
    // below; only --benchmark selects the loop without drawing and polling.
    if (o.headless || o.benchmark) gb_platform_set_benchmark_mode(1);
    if (!gb_platform_init(5)) {
        fprintf(stderr, "Failed to initialize platform\n");
        gb_context_destroy(ctx);
        return 1;
    }
    gb_platform_register_context(ctx);
    if (o.smooth_lcd >= 0) gb_platform_set_smooth_lcd_transitions(o.smooth_lcd);
    // After registration: the front-end's callback record leaves this slot empty.
    if (o.serial_stdout)
        ctx->callbacks.serial_byte = tsrt_serial_stdout;
    else if (o.stop_on_serial_verdict)
        ctx->callbacks.serial_byte = tsrt_serial_watch_verdict;
    // Loads the image and then resets the machine, so anything that changes machine state has to
    // follow it or the reset would undo it.
    Quorlin_init(ctx, image, static_cast<size_t>(size));
    if (o.data_mod) {
        int status = tsrt_data_mod_load_file(ctx, o.data_mod);
        if (status != 0) {
            fprintf(stderr, "Data-mod activation failed: %s\n", tsrt_data_mod_status_string(status));
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", static_cast<size_t>(tsrt_data_mod_entry_count(ctx)));
    }
    // Comes last of the steps that set up the machine, so the run continues from the loaded state.
    // A failure ends the run instead of starting from a fresh boot.
    if (o.load_state) {
        if (!gb_context_load_state_file(ctx, o.load_state)) {
            fprintf(stderr, "Failed to load execution state\n");
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        fprintf(stderr, "[TSRT] Loaded execution state\n");
    }
    bool report_armed = o.report_hotspots;
    // All four globals are set before the loop because the instruction limit can be reached inside
    // it, and the callback is in place for that moment.
    if (report_armed) {
        tsrt_interpreter_summary_ctx = ctx;
        tsrt_interpreter_summary_limit = o.hotspot_limit;
        tsrt_interpreter_summary_enabled = 1;
        tsrt_instruction_limit_callback = tsrt_flush_interpreter_summary;
        // atexit has no way to take a hook back, so the flag keeps the function from being
        // registered twice in one process.
        if (!tsrt_interpreter_summary_atexit_registered) {
            atexit(tsrt_flush_interpreter_summary);
            tsrt_interpreter_summary_atexit_registered = 1;
        }
    }

    int status;
    // The two branches end in a different order: the benchmark writes its files and counters
    // before the front-end shuts down, the interactive run afterwards. Both disarm the report and
    // write the files before the context is destroyed.
    if (o.benchmark) {
        benchmark_loop(ctx, o);
        status = write_end_files(ctx, o);
        if (o.report_performance_counters) tsrt_report_performance_counters(ctx);
        gb_platform_shutdown();
        disarm_interpreter_report(report_armed);
        gb_context_destroy(ctx);
    } else {
        interactive_loop(ctx, o);
        (void)gb_platform_get_exit_action();  // only "quit" exists; the status stays as computed
        gb_platform_shutdown();
        disarm_interpreter_report(report_armed);
        if (o.report_performance_counters) tsrt_report_performance_counters(ctx);
        status = write_end_files(ctx, o);
        gb_context_destroy(ctx);
    }
    return status;
}

// Runs two machines built from the same configuration and image and compares them, returning 0
// only if they matched. The front-end is not initialised on this path, so there is no window or
// pacing. Both machines must get identical set-up, or the comparison would report the set-up
// itself as a difference.
int run_differential(const Options& o, const GBConfig& config, const uint8_t* image, long size, uint64_t steps) {
    GBContext* generated = gb_context_create(&config);
    GBContext* interpreted = gb_context_create(&config);
    if (!generated || !interpreted) {
        fprintf(stderr, "Failed to create differential contexts\n");
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
        return 1;
    }
    auto destroy_both = [&] {
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
    };
    gb_context_set_save_id(generated, "Quorlin");
    gb_context_set_save_id(interpreted, "Quorlin");
    // Only one machine gets the callback; with it on both, the serial output would be written
    // twice.
    if (o.serial_stdout) generated->callbacks.serial_byte = tsrt_serial_stdout;
    Quorlin_init(generated, image, static_cast<size_t>(size));
    Quorlin_init(interpreted, image, static_cast<size_t>(size));
    // The file is loaded into both machines before either result is checked, so the message can
    // name the status of each.
    if (o.data_mod) {
        int a = tsrt_data_mod_load_file(generated, o.data_mod);
        int b = tsrt_data_mod_load_file(interpreted, o.data_mod);
        if (a != 0 || b != 0) {
            fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                    tsrt_data_mod_status_string(a), tsrt_data_mod_status_string(b));
            destroy_both();
            return 1;
        }
        fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", static_cast<size_t>(tsrt_data_mod_entry_count(generated)));
    }
    if (o.differential_state) {
        bool loaded = gb_context_load_state_file(generated, o.differential_state) &&
                      gb_context_load_state_file(interpreted, o.differential_state);
        if (!loaded) {
            fprintf(stderr, "Failed to load differential state: %s\n", o.differential_state);
            destroy_both();
            return 1;
        }
        fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", o.differential_state);
    }
    GBDifferentialOptions options;
    // Zeroes the whole record first, so a field not assigned below holds 0 and not stack garbage.
    memset(&options, 0, sizeof options);
    // A step count of 0 arrives here when only --differential-frames was given, leaving the frame
    // count as the bound.
    options.max_steps = steps;
    options.max_frames = o.differential_frames;
    options.progress_interval = o.differential_log;
    options.compare_memory = o.differential_no_memory ? 0 : 1;
    options.log_fallbacks = o.differential_log_fallbacks ? 1 : 0;
    options.fail_on_fallback = o.differential_fail_on_fallback ? 1 : 0;
    options.inject_mismatch_step = o.differential_inject_mismatch;
    // The script is passed as text because this path never polls front-end events, which is how a
    // normal run applies it.
    options.input_script = o.input_script;
    GBDifferentialResult result;
    memset(&result, 0, sizeof result);
    bool matched = gb_run_differential(generated, interpreted, &options, &result);

    if (o.report_performance_counters) tsrt_report_performance_counters(generated);
    // Only the generated machine is written out. A failed write turns a matching run into exit
    // status 1.
    if (o.dump_state && !gb_context_write_state_json(generated, o.dump_state)) {
        fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        matched = false;
    }
    destroy_both();
    return matched ? 0 : 1;
}

// Parses the command line, reads and checks the image, settles the configuration and then hands
// over to one of the two run functions. It owns the image until the end, so the run functions only
// borrow it.
int run(int argc, char** argv) {
    Options o;
    if (argc >= 2) {
        if (!redirect_log(argc, argv)) return 1;
        if (!parse_options(argc, argv, o)) return 1;
        if (o.save_dir && !gb_platform_set_persistence_dir(o.save_dir)) {
            fprintf(stderr, "Invalid save directory: %s\n", o.save_dir);
            return 1;
        }
    }

    // Owns the dialog's text and stays null when --rom was given. The path may point into it, so
    // it is freed only after read_image, and free accepts the null case.
    char* chosen = nullptr;
    const char* path = o.rom;
    if (!path) {
        chosen = gb_platform_open_rom_dialog(!(o.headless || o.benchmark));
        if (!chosen) {
            fprintf(stderr, "No ROM file selected. Exiting.\n");
            return 1;
        }
        path = chosen;
    }
    long size = 0;
    uint8_t* image = read_image(path, &size);
    free(chosen);
    if (!image) return 1;
    // A translated program runs only the image it was made from.
    if (!Quorlin_check_image(image, static_cast<size_t>(size))) {
        free(image);
        return 1;
    }
    // Done only for the program that accepts any cartridge; one bound to a single image has no
    // other game to keep apart. It comes before any context is created.
    if (!Quorlin_program()->bound_to_image) gb_platform_set_persistence_subdir(cartridge_save_dir(image, size).c_str());

    tsrt_force_scalar_timer = o.scalar_timer ? 1 : 0;
    tsrt_force_eager_audio = o.eager_audio ? 1 : 0;
    // Before --debug-performance turns its own logs on: only what was asked for.
    if (o.benchmark && !o.differential) note_benchmark_ignored(o);
    if (o.debug_performance) {
        // A threshold given by the user is kept: "--log-slow-frames 5" stays at 5 ms, and only an
        // unset one becomes 1 ms, or 0.1 ms for vsync.
        o.slow_frame_ms = o.slow_frame_ms > 0 ? o.slow_frame_ms : 1.0;
        o.slow_vsync_ms = o.slow_vsync_ms > 0 ? o.slow_vsync_ms : 0.1;
        fprintf(stderr,
                "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD transitions, "
                "audio stats)\n",
                o.slow_frame_ms, o.slow_vsync_ms);
        o.log_frame_fallbacks = o.log_lcd_transitions = o.report_hotspots = o.audio_stats = true;
    }

    GBConfig config;
    // Works on a copy because the default record is constant and the options below change several
    // fields.
    memcpy(&config, Quorlin_default_config(), sizeof config);
    config.rtc_override = o.rtc_override ? 1 : 0;
    config.rtc_unix_time = o.rtc_unix_time;
    config.ignore_rtc_persistence = o.ignore_rtc_persistence ? 1 : 0;
    config.native_presentation = o.native_presentation;
    // 0x144 bytes is the smallest size for which index 0x143 exists; a shorter image keeps the
    // default flags. A header byte of 0xC0 sets both flags, 0x80 sets only cgb_supported, and any
    // other value, such as 0x00, clears both.
    if (size >= 0x144) {
        uint8_t cgb_flag = image[0x143];
        config.cgb_only = cgb_flag == 0xC0 ? 1 : 0;
        config.cgb_supported = (cgb_flag == 0x80 || cgb_flag == 0xC0) ? 1 : 0;
    }
    if (config.rtc_override) printf("[TSRT] RTC Unix time override: %llu\n", static_cast<ull>(config.rtc_unix_time));
    if (o.no_audio || o.benchmark) config.audio_enabled = 0;
    tsrt_rgb_framebuffer_enabled = o.benchmark ? 0 : 1;
    // The benchmark tick paths catch the picture processor up late and serve
    // register reads from copies: a comparison would report those as faults.
    if (o.benchmark && o.differential)
        fprintf(stderr, "--benchmark does not apply to a differential run: both machines run on the exact tick paths\n");
    tsrt_benchmark_fast_tick_enabled = (o.benchmark && !o.differential) ? 1 : 0;

    // From here on errors set status instead of returning, so that every path reaches the single
    // free of the image at the end.
    int status = 0;
    if (strcmp(o.model, "auto") == 0) {
        // cgb_supported is 0 or 1 and serves directly as the model number, so a cartridge with
        // flag 0x80 runs as model 1 and one with 0x00 as model 0.
        config.model = config.cgb_supported;
        config.cgb_compatibility_mode = 0;
    } else if (strcmp(o.model, "dmg") == 0) {
        if (config.cgb_only == 1) {
            fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            status = 1;
        } else {
            config.model = 0;
            config.cgb_compatibility_mode = 0;
        }
    } else if (strcmp(o.model, "cgb") == 0) {
        config.model = 1;
        // Compatibility mode is on only when model 1 is forced on a cartridge whose header does
        // not declare support; "auto" never yields this combination.
        config.cgb_compatibility_mode = config.cgb_supported ? 0 : 1;
    } else {
        fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", o.model);
        status = 1;
    }
    // With no numbers the run takes 10000 steps. With --differential-frames 60 alone this is 0,
    // and with --differential 500 added, both 500 steps and 60 frames are passed on.
    uint64_t differential_steps =
        (o.differential_steps_explicit || o.differential_frames == 0) ? o.differential_steps : 0;
    // Refused because run_differential does not read load_state: the option would otherwise be
    // ignored and the comparison would start from reset.
    if (status == 0 && o.load_state && o.differential) {
        fprintf(stderr, "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        status = 1;
    }
    if (status == 0) {
        status = o.differential ? run_differential(o, config, image, size, differential_steps)
                                : run_normal(o, config, image, size);
    }
    free(image);
    return status;
}

}  // namespace

extern "C" int Quorlin_main(int argc, char** argv) { return run(argc, argv); }

extern "C" int SDL_main(int argc, char* argv[]) { return Quorlin_main(argc, argv); }

// SDL2 does not rename main on Linux.
int main(int argc, char** argv) { return SDL_main(argc, argv); }
