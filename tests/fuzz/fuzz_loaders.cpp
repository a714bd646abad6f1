// Feeds mutated outside input to its loaders: savestates (a state that loads
// is then run and dumped), data mods (a mod that loads is read through),
// input scripts (both languages; an installed script is evaluated) and
// preference files (what is read must be in range). Built with sanitizers by
// scripts/fuzz.sh, where any memory or undefined-behaviour fault aborts the
// run; a loaded value out of range is reported as a finding here.
//
//   quorlin-fuzz [--iterations N] [--seed S]   (N per loader, default 2000)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_mod.h"
#include "diff.h"
#include "input_script.h"
#include "dispatch.h"
#include "gb_context.h"
#include "platform_internal.h"
#include "ppu.h"
#include "run_loop.h"
#include "savestate.h"
#include "sha256.h"
#include "state_json.h"

namespace fs = std::filesystem;

namespace {

// xorshift64*: the same seed gives the same run.
struct Random {
    // Must not be zero: shifting and XORing zero gives zero again, so each draw would be 0. main
    // replaces a seed of 0 by 1.
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// Raised only by finding(). main skips the loaders if the set-up has already raised it, and takes
// the exit status from it at the end.
int g_findings = 0;

// No single load, run or read may take this long: a slow input is a finding.
constexpr unsigned kIterationSeconds = 20;

// Writes to standard error, so call it while no Quiet object is alive, or the line goes to
// /dev/null. fuzz_savestates carries its results out of the quiet block for that reason.
void finding(const char* what, const std::string& detail) {
    ++g_findings;
    fprintf(stderr, "[FUZZ] finding: %s: %s\n", what, detail.c_str());
}

// Loader output is noise here: standard output and error go to /dev/null
// while the loaders run, and come back for the summary.
struct Quiet {
    int out = dup(1), err = dup(2);
    Quiet() {
        // Text still in the stdio buffers belongs to the real outputs, so it is flushed before the
        // descriptors change. The destructor flushes for the opposite reason: loader output left
        // in a buffer would otherwise appear after the outputs are restored.
        fflush(stdout);
        fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    return bytes;
}

// A cut can leave the data empty, with a null pointer, so size 0 skips fwrite and still makes an
// empty file.
bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = (size == 0 || fwrite(data, 1, size, f) == size) && fclose(f) == 0;
    return ok;
}

// Edges of the signed and unsigned 8, 16 and 32-bit ranges are among these. Narrower uses keep the
// low bytes: as one byte, 0x100 becomes 0 and 0x7FFF becomes 0xFF.
const uint32_t kInteresting[] = {0, 1, 2, 7, 8, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x1000, 0x7FFF, 0x8000,
                                 0xFFFF, 0x10000, 0x100000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

// Writes the low byte first and stops at the end of d instead of growing it, so code that builds a
// file must resize first. With width 4, 0x100 becomes 00 01 00 00.
void put_le(std::vector<uint8_t>& d, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width && at + size_t(i) < d.size(); ++i) d[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// One to eight edits, mostly inside [from, to) of the data.
void mutate_bytes(Random& r, std::vector<uint8_t>& d, size_t from, size_t to) {
    const int edits = 1 + int(r.below(8));
    for (int e = 0; e < edits && !d.empty(); ++e) {
        // A section border worked out by the caller may lie past the end, so it is clipped here.
        // If from is then not below to, the edit falls anywhere in the data, as one in ten does
        // anyway.
        if (to > d.size()) to = d.size();
        const size_t at = (from < to && !r.chance(10)) ? from + r.below(uint32_t(to - from)) : r.below(uint32_t(d.size()));
        switch (r.below(6)) {
        case 0: d[at] = uint8_t(r.next()); break;
        case 1: d[at] ^= uint8_t(1u << r.below(8)); break;
        case 2: d[at] = uint8_t(kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])]); break;
        case 3: put_le(d, at, kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])], 2); break;
        case 4: put_le(d, at, kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])], 4); break;
        case 5: put_le(d, at, uint32_t(r.next()), 4); break;
        }
    }
    if (r.chance(3)) d.resize(r.below(uint32_t(d.size() + 1)));
    if (r.chance(2)) d.resize(d.size() + r.below(300), uint8_t(r.next()));
}

// A cartridge that keeps the machine busy: LCD and sound on, RAM banks and
// the clock touched, a copy loop, a timer and the joypad read.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t cgb_flag, uint8_t ram_code) {
    std::vector<uint8_t> rom(0x10000, 0);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    memcpy(&rom[0x100], entry, sizeof entry);
    memcpy(&rom[0x134], "FUZZ", 4);
    rom[0x143] = cgb_flag;
    rom[0x147] = type;
    rom[0x148] = 0x01;  // 64 KiB
    rom[0x149] = ram_code;
    // The write address starts at A000. After each write H is compared with C0: while they differ,
    // JR NZ skips the three-byte reload of HL, and at C000 HL goes back to A000. The writes thus
    // stay in the cartridge RAM window, A000-BFFF.
    const uint8_t code[] = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable RAM
        0x3E, 0x80, 0xE0, 0x26,        // sound on
        0x3E, 0xF3, 0xE0, 0x12,        // channel 1 envelope
        0x3E, 0x87, 0xE0, 0x14,        // trigger
        0x3E, 0x05, 0xE0, 0x07,        // timer on
        0x3E, 0x91, 0xE0, 0x40,        // LCD on
        0x21, 0x00, 0xA0,              // HL = A000
        0xF0, 0x00,                    // loop: A = joypad
        0x22,                          // (HL+) = A
        0x7C, 0xFE, 0xC0, 0x20, 0x03,  // H == C0? reset
        0x21, 0x00, 0xA0,
        0x3E, 0x01, 0xEA, 0x00, 0x40,  // RAM bank 1
        0x18, 0xEF,                    // JR loop
    };
    memcpy(&rom[0x150], code, sizeof code);
    // Header checksum: each byte from 0134 to 014C is subtracted, and 1 more each time, so the
    // header fields must be set before this. For type 03, CGB flag 00 and RAM code 03 the bytes
    // add up to 342; with 25 for the 25 steps that is 367, and -367 modulo 256 is 0x91.
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) sum = uint8_t(sum - rom[i] - 1);
    rom[0x14D] = sum;
    return rom;
}

// Owns one emulated console for the whole run. The constructor starts it, runs it into the middle
// of a frame and saves the state that fuzz_savestates mutates. A copied Machine would destroy the
// same context twice, so main passes pointers.
struct Machine {
    std::vector<uint8_t> rom;
    GBContext* ctx = nullptr;
    std::vector<uint8_t> state;  // a good savestate after some frames
    std::string state_path;
    Machine(std::vector<uint8_t> image, uint32_t model, const std::string& dir, const char* name) : rom(std::move(image)) {
        GBConfig config{};
        config.model = model;
        config.audio_enabled = 1;
        ctx = gb_context_create(&config);
        Quorlin_init(ctx, rom.data(), rom.size());
        // The inner loop ends only when frame_done is set and has no limit of its own; the 120 s
        // alarm in main is what stops a machine that finishes no frame.
        for (int frame = 0; frame < 3; ++frame) {
            gb_reset_frame(ctx);
            ctx->stopped = 0;
            while (!ctx->frame_done) gb_run_cycles(ctx, 0xFFFFFFFFu);
        }
        gb_run_cycles(ctx, 12345);  // mid-frame
        state_path = dir + "/" + name + ".state";
        Quiet quiet;
        if (gb_context_save_state_file(ctx, state_path.c_str())) state = read_file(state_path);
    }
    ~Machine() { gb_context_destroy(ctx); }
};

void fuzz_savestates(Random& r, std::vector<Machine*>& machines, const std::string& dir, int iterations) {
    int accepted = 0;
    const std::string bad = dir + "/mutated.state", json = dir + "/state.json";
    // The core section covers bytes 56 to 1311 and the memories start at 1312. These numbers
    // repeat the savestate layout by hand: if the format changes, nothing fails to compile, but
    // the edits land in other sections.
    const size_t core = 56, memories = 56 + 1256;
    for (int i = 0; i < iterations; ++i) {
        alarm(kIterationSeconds);
        Machine& m = *machines[r.below(uint32_t(machines.size()))];
        std::vector<uint8_t> d = m.state;
        // Mostly the core section and the raw records after the memories.
        const size_t ppu = memories + m.ctx->eram_size + 0x8000 + 0x4000 + 160 + 127 + 129;
        // With an eram_size of 0x8000, ppu is 1312 + 32768 + 49152 + 416 = 83648. Half of the
        // draws aim at the core section, a quarter at the records from ppu on, and a quarter
        // anywhere.
        switch (r.below(4)) {
        case 0: case 1: mutate_bytes(r, d, core, memories); break;
        case 2: mutate_bytes(r, d, ppu, d.size()); break;
        default: mutate_bytes(r, d, 0, d.size()); break;
        }
        if (!write_file(bad, d.data(), d.size())) continue;
        bool good_loads = true, loaded = false;
        {
            Quiet quiet;
            // The round before may have left the machine in a mutated state, so the good state is
            // put back first. If that is refused, the mutated file is not tried.
            good_loads = gb_context_load_state_file(m.ctx, m.state_path.c_str());
            loaded = good_loads && gb_context_load_state_file(m.ctx, bad.c_str());
            if (loaded) {
                // What loaded must run and dump like any machine.
                gb_reset_frame(m.ctx);
                m.ctx->stopped = 0;
                gb_run_cycles(m.ctx, 8000);
                // The dump is synced to disk: every twentieth is enough.
                if (r.chance(5)) gb_context_write_state_json(m.ctx, json.c_str());
            }
        }
        // Stops this loader, because each later round would also have to begin with the good
        // state. The check stands outside the quiet block so that the messages are seen.
        if (!good_loads) {
            finding("savestate", "the good state no longer loads");
            gb_context_load_state_file(m.ctx, m.state_path.c_str());  // its refusal line
            return;
        }
        if (loaded) ++accepted;
    }
    printf("[FUZZ] savestates: %d mutated, %d accepted and run\n", iterations, accepted);
}

// Builds the seed mod: a 92-byte header, then three entries of offset, length, the ROM's own bytes
// and their replacements. An entry takes 8 + 2 * length bytes, here 16, 40 and 608, so the file
// has 756 bytes.
std::vector<uint8_t> data_mod_for(const std::vector<uint8_t>& rom) {
    std::vector<uint8_t> d(92, 0);
    memcpy(d.data(), "GBDMOD1", 8);
    put_le(d, 8, 1, 4);
    put_le(d, 12, 92, 4);
    put_le(d, 16, uint32_t(rom.size()), 4);
    tsrt_sha256(rom.data(), rom.size(), &d[24]);
    const uint32_t offsets[] = {0x150, 0x160, 0x4000};
    const uint32_t lengths[] = {4, 16, 300};
    put_le(d, 88, 3, 4);
    for (int e = 0; e < 3; ++e) {
        const size_t at = d.size();
        d.resize(at + 8);
        put_le(d, at, offsets[e], 4);
        put_le(d, at + 4, lengths[e], 4);
        d.insert(d.end(), rom.begin() + offsets[e], rom.begin() + offsets[e] + lengths[e]);
        for (uint32_t k = 0; k < lengths[e]; ++k) d.push_back(uint8_t(k * 7));
    }
    return d;
}

void fuzz_data_mods(Random& r, Machine& m, const std::string& dir, int iterations) {
    const std::vector<uint8_t> seed = data_mod_for(m.rom);
    const std::string path = dir + "/mutated.mod";
    int accepted = 0;
    if (!write_file(path, seed.data(), seed.size()) || tsrt_data_mod_load_file(m.ctx, path.c_str()) != 0)
        finding("data mod", "the seed mod does not load");
    for (int i = 0; i < iterations; ++i) {
        alarm(kIterationSeconds);
        std::vector<uint8_t> d = seed;
        if (r.chance(40)) {
            // The counts and lengths are what a hostile file would aim at.
            const size_t fields[] = {8, 12, 16, 88, 92, 96, 92 + 8 + 8, 92 + 8 + 12, d.size() - 600};
            put_le(d, fields[r.below(sizeof fields / sizeof fields[0])],
                   kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])], 4);
        } else {
            mutate_bytes(r, d, 0, d.size());
        }
        if (!write_file(path, d.data(), d.size())) continue;
        const int status = tsrt_data_mod_load_file(m.ctx, path.c_str());
        if (status != 0) {
            // Nothing is unloaded between rounds, so a mod accepted earlier may still be active. A
            // refused load has to drop that one too, or it counts as a finding.
            if (m.ctx->data_mod) finding("data mod", "a refused mod stayed active");
            continue;
        }
        ++accepted;
        uint32_t sum = 0;
        // Steps of 1 to 64 bytes read at irregular offsets and can reach the two just past the
        // ROM's end. The values are not checked; a bad memory access is left to the sanitizers.
        for (uint64_t offset = 0; offset < m.rom.size() + 2; offset += 1 + r.below(64))
            sum += tsrt_data_mod_read_rom(m.ctx, offset, false);
        (void)sum;
    }
    tsrt_data_mod_unload(m.ctx);
    printf("[FUZZ] data mods: %d mutated, %d accepted and read\n", iterations, accepted);
}

// More than half of the calls make a single edit, so that many texts stay close to the seed and
// get beyond a parser's first checks.
std::string mutate_text(Random& r, std::string t, const char* alphabet) {
    const size_t n = strlen(alphabet);
    const int edits = r.chance(50) ? 1 : 1 + int(r.below(6));
    for (int e = 0; e < edits; ++e) {
        const size_t at = t.empty() ? 0 : r.below(uint32_t(t.size()));
        switch (r.below(7)) {
        case 0: if (!t.empty()) t[at] = alphabet[r.below(uint32_t(n))]; break;
        case 1: t.insert(at, 1, alphabet[r.below(uint32_t(n))]); break;
        case 2: if (!t.empty()) t.erase(at, 1 + r.below(4)); break;
        case 3: t.insert(at, std::to_string(kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])])); break;
        case 4: t.insert(at, "18446744073709551615"); break;
        case 5: t.insert(at, t.substr(at, r.below(40))); break;
        // This can be a NUL. Script parsers receive c_str() and see the text end there, while the
        // preference file is written at full size with the bytes after it.
        case 6: t.insert(at, 1, char(r.next())); break;
        }
    }
    if (r.chance(2)) t.append(size_t(r.below(5000)), alphabet[r.below(uint32_t(n))]);
    return t;
}

void fuzz_input_scripts(Random& r, Machine& m, int iterations) {
    // The loop's below(3) must match the number of seeds. The third holds numbers just below 2^64,
    // where adding to them can wrap.
    const std::string seeds[] = {
        "F60:A:5,c1000000:S:70224",
        "f0:UDLR:1,F10:ABST:3,p100-5000/300:A:20",
        "P0-18446744073709551000/1000:B:999,c18446744073709551614:S:1",
    };
    int installed = 0, diff_parsed = 0;
    static GBDiffInputScript diff_script;
    for (int i = 0; i < iterations; ++i) {
        alarm(kIterationSeconds);
        const std::string text = mutate_text(r, seeds[r.below(3)], "0123456789:,-/fFcCpPABSTUDLRx \t");
        bool ok;
        {
            Quiet quiet;  // every script is reported on installation or refusal
            ok = gb_platform_set_input_script(text.c_str());
        }
        if (ok) {
            ++installed;
            for (int k = 0; k < 4; ++k) {
                // A random 64-bit clock tests the script at times far apart, also close to the top
                // of the range.
                m.ctx->total_cycles = r.next();
                evaluate_input_script(m.ctx);
            }
        }
        char error[256];
        if (gb_diff_parse_input_script(text.c_str(), &diff_script, error)) {
            ++diff_parsed;
            uint8_t joypad[2] = {0xFF, 0xFF};
            gb_diff_apply_input_state(&diff_script, m.ctx, joypad);
        }
    }
    {
        Quiet quiet;
        gb_platform_set_input_script(nullptr);
    }
    printf("[FUZZ] input scripts: %d mutated, %d installed, %d parsed by the differential tester\n", iterations,
           installed, diff_parsed);
}

void check_preferences(const std::string& text) {
    auto bad = [&](const char* what) { finding(what, text.substr(0, 200)); };
    if (g_savestate_slot < 0 || g_savestate_slot > 9) bad("preferences: slot");
    if (g_audio_volume_percent > 200) bad("preferences: volume");
    if (g_audio_latency_ms == 0) bad("preferences: latency");
    for (int a = 0; a < kInputActionCount; ++a)
        for (int s = 0; s < kBindingSlots; ++s) {
            // An unused keyboard slot may hold any code; a used one must be a key from 1 to 511. A
            // controller slot must not be a key, and its limit depends on its type: 20 for
            // buttons, 5 for axes.
            const GBInputBinding& k = g_keyboard_bindings[a][s];
            if (k.type != GBInputBindingType::none && (k.type != GBInputBindingType::key || k.code < 1 || k.code > 511))
                bad("preferences: keyboard binding");
            const GBInputBinding& c = g_controller_bindings[a][s];
            if ((c.type == GBInputBindingType::button && c.code > 20) ||
                ((c.type == GBInputBindingType::axis_positive || c.type == GBInputBindingType::axis_negative) &&
                 c.code >= 6) ||
                c.type == GBInputBindingType::key)
                bad("preferences: controller binding");
        }
}

void fuzz_preferences(Random& r, int iterations) {
    load_runtime_preferences();
    g_audio_target_device_name = "Speakers = Front";
    const std::string seed = runtime_preferences_text();
    // The loop overwrites this file and the end deletes it. main has set XDG_DATA_HOME to the
    // temporary directory by now; without that, the user's real preferences would be lost.
    const std::string path = runtime_preferences_path();
    for (int i = 0; i < iterations; ++i) {
        alarm(kIterationSeconds);
        std::string text = seed;
        if (r.chance(30)) {
            // Whole lines moved, doubled or dropped.
            std::vector<std::string> lines;
            size_t start = 0;
            for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
                lines.push_back(text.substr(start, at - start + 1));
            const size_t a = r.below(uint32_t(lines.size())), b = r.below(uint32_t(lines.size()));
            // Inserting an element of the vector into the same vector is allowed: insert copes
            // with an argument that refers to its own storage.
            if (r.chance(50)) std::swap(lines[a], lines[b]);
            else lines.insert(lines.begin() + long(a), lines[b]);
            if (r.chance(30)) lines.erase(lines.begin() + long(r.below(uint32_t(lines.size()))));
            text.clear();
            for (const std::string& l : lines) text += l;
        }
        text = mutate_text(r, text, "0123456789=.:+-#\n abcdefghijklmnopqrstuvwxyz_");
        if (!write_file(path, text.data(), text.size())) continue;
        load_runtime_preferences();
        check_preferences(text);
    }
    std::error_code ec;
    fs::remove(path, ec);
    printf("[FUZZ] preference files: %d mutated\n", iterations);
}

// The signal may arrive in the middle of stdio or malloc, so only write and _exit are used, which
// are async-signal-safe. _exit skips the clean-up in main, so the temporary directory stays.
// Status 2 sets a hang apart from ordinary findings, which end with 1.
void on_alarm(int) {
    static const char line[] = "[FUZZ] finding: one input kept a loader or a loaded machine busy for 20 s\n";
    (void)!write(2, line, sizeof line - 1);
    _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 2000;
    uint64_t seed = 0x51A7E5EEDull;
    // Options come in pairs: an unknown name is skipped with its value, and a last argument
    // without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--iterations") == 0) iterations = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--seed") == 0) seed = strtoull(argv[i + 1], nullptr, 0);
    }
    char templ[] = "/tmp/quorlin-fuzz-XXXXXX";
    if (!mkdtemp(templ)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = templ;
    // The preferences file lives under a private data directory.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Installed before the first alarm, because SIGALRM ends the process by default. Each later
    // alarm() replaces the pending one, so each loader round gets its own 20 s.
    signal(SIGALRM, on_alarm);
    alarm(120);  // the set-up

    Random r{seed ? seed : 1};
    Machine dmg(cartridge(0x03, 0x00, 0x03), 0, dir, "dmg");    // MBC1, 32 KiB RAM, battery
    Machine cgb(cartridge(0x1B, 0x80, 0x03), 1, dir, "cgb");    // MBC5, CGB
    Machine clock(cartridge(0x10, 0x00, 0x02), 0, dir, "clock");  // MBC3 with the clock
    std::vector<Machine*> machines = {&dmg, &cgb, &clock};
    for (Machine* m : machines)
        if (m->state.empty()) finding("setup", "a seed savestate could not be made");

    // Flushed before a loader runs, since an abort would lose buffered output. The loaders draw
    // from one generator in turn, so repeating a finding takes the same seed and the same
    // iteration count.
    printf("[FUZZ] seed %llu, %d iterations per loader\n", static_cast<unsigned long long>(seed), iterations);
    fflush(stdout);
    if (g_findings == 0) {
        auto timed = [](const char* what, auto&& run) {
            const auto start = std::chrono::steady_clock::now();
            run();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            printf("[FUZZ] %s took %.1f s\n", what, s);
            fflush(stdout);
        };
        timed("savestates", [&] { fuzz_savestates(r, machines, dir, iterations); });
        timed("data mods", [&] { fuzz_data_mods(r, dmg, dir, iterations); });
        timed("input scripts", [&] { fuzz_input_scripts(r, dmg, iterations); });
        timed("preference files", [&] { fuzz_preferences(r, iterations); });
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    printf("[FUZZ] findings: %d\n", g_findings);
    return g_findings ? 1 : 0;
}
