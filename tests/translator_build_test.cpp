// The translated programs as built: no member calls another (control passes
// by tail calls), a long run under a small host stack, the image identity
// check at start-up, the translator's refusals, and cartridges run from the
// command line translated and interpreted.
#include <gtest/gtest.h>

#include "quorlin_test_paths.h"
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_test_machine.h"
#include "support/test_support.h"

namespace {

// A status of -1 means that no exit code was obtained: the pipe could not be opened, or the shell
// did not exit normally. Tests that expect 0 or 1 therefore fail in both cases.
struct Result {
    int status = -1;
    std::string output;
};

// Runs a shell command and collects its standard output and error, or only
// its error stream.
Result run(const std::string& command, bool stderr_only = false) {
    Result r;
    // The order of the redirections matters: "2>&1 >/dev/null" points the error stream at the pipe
    // first and only then discards standard output. The other way round, both streams would end in
    // /dev/null. In a command joined by &&, they apply to the last part only.
    FILE* p = popen((command + (stderr_only ? " 2>&1 >/dev/null" : " 2>&1")).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Single quotes make a path one shell word, with spaces and dollar signs taken literally. The text
// itself must hold no single quote, as that would end the quoting.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Empty pieces are dropped, so a trailing newline or blank line adds nothing when tests count
// output lines, and an empty string gives an empty vector.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The source name of an object symbol: file-local region functions are C++
// names, mangled as _ZL<length><name>... (or _Z<length><name>...).
std::string source_name(const std::string& sym) {
    // The longer prefix is tried first because "_Z" matches "_ZL" names too. For
    // "_ZL9body_0200P9GBContext", i is 3, the digits give len 9 and leave j at 4, and the nine
    // characters from there are "body_0200".
    size_t i = sym.rfind("_ZL", 0) == 0 ? 3 : sym.rfind("_Z", 0) == 0 ? 2 : 0;
    if (i == 0) return sym;
    size_t len = 0, j = i;
    while (j < sym.size() && std::isdigit((unsigned char)sym[j])) len = len * 10 + (sym[j++] - '0');
    // With no length after the prefix, or one that runs past the end, the symbol comes back
    // unchanged.
    if (j == i || j + len > sym.size()) return sym;
    return sym.substr(j, len);
}

// Tests prefixes of the unmangled name, so a suffix such as ".cold" does not hide a member. An
// empty name, which target_of gives when it finds no target, is not a member.
bool is_member(const std::string& symbol) {
    std::string sym = source_name(symbol);
    return sym.rfind("func_", 0) == 0 || sym.rfind("body_", 0) == 0 || sym.rfind("rst_", 0) == 0 ||
           sym.rfind("int_", 0) == 0 || sym == "gb_main" || sym.rfind("Quorlin_dispatch_", 0) == 0;
}

// The symbol a call or jump goes to, from "<sym>" or "<sym+0x..>" in the
// disassembly or the relocation line that follows it; *inside is set for a
// place inside a function (a jump within it, or a call placeholder).
std::string target_of(const std::string& line, const std::string& next, bool* inside) {
    // The name pattern stops at the first character outside letters, digits, underscore and dot,
    // so the addend is left off: "R_X86_64_PLT32 func_0200-0x4" yields "func_0200".
    static const std::regex rel(R"(R_X86_64_\w+\s+([A-Za-z_][\w.]*))");
    static const std::regex sym(R"(<([A-Za-z_][\w.]*)(\+0x[0-9a-f]+)?>)");
    std::smatch m;
    *inside = false;
    // The relocation must win: in an unlinked object the operand is still a placeholder, and the
    // disassembler prints it as some place in the current function. *inside stays false on this
    // path.
    if (std::regex_search(next, m, rel)) return m[1];
    // "<body_0200+0x1c>" returns "body_0200" with *inside set, while "<body_0200>" leaves it
    // clear, since the target is then the function's first instruction.
    if (std::regex_search(line, m, sym)) {
        *inside = m[2].matched;
        return m[1];
    }
    return "";
}

// These assignments must stand directly before the program in the command line to reach its
// environment. SDL's dummy drivers let it run without a display or sound device.
const char* kEnv = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ";

}  // namespace

// Disassembles the objects of both programs and classifies each call and unconditional jump by its
// target. The counters guard against an empty success: if names or disassembly lines were no
// longer recognised, the check on calls alone would still pass.
TEST(TranslatedObjects, NoMemberCallsAnother) {
#ifdef GB_TESTS_SANITIZED
    GTEST_SKIP() << "a sanitizer's instrumentation adds calls of its own to every function";
#endif
    if (run("objdump --version").status != 0) GTEST_SKIP() << "objdump (binutils) not installed";
    EXPECT_EQ(source_name("_ZL9body_0200P9GBContext"), "body_0200");
    EXPECT_EQ(source_name("_ZL12body_01_4000P9GBContext.cold"), "body_01_4000");
    EXPECT_TRUE(is_member("_ZL9body_0200P9GBContext"));
    size_t regions = 0;  // file-local region functions seen (not every one is inlined)
    for (const char* list : {QUORLIN_DEMO_OBJECTS, QUORLIN_TESTCART_OBJECTS}) {
        // Counted afresh for each program, so that tail calls in one cannot cover for their
        // absence in the other; regions adds up over both.
        size_t tail_calls = 0;
        for (const std::string& obj : split(list, '|')) {
            SCOPED_TRACE(obj);
            // The file-local region functions, under their mangled names.
            Result r = run("objdump -t " + q(obj));
            ASSERT_EQ(r.status, 0) << r.output;
            for (const std::string& l : split(r.output, '\n')) {
                // The symbol name is the last column of a symbol table line, so it starts after
                // the last blank or tab; " F " further left marks a function.
                size_t sp = l.find_last_of(" \t");
                std::string name = sp == std::string::npos ? l : l.substr(sp + 1);
                if (l.find(" F ") != std::string::npos && source_name(name).rfind("body_", 0) == 0 && is_member(name))
                    regions++;
            }
            r = run("objdump -d -r --no-show-raw-insn " + q(obj));
            ASSERT_EQ(r.status, 0) << r.output;
            std::vector<std::string> lines = split(r.output, '\n');
            for (size_t i = 0; i < lines.size(); i++) {
                const std::string& l = lines[i];
                // The leading tab ties the match to the mnemonic, and matching only its start also
                // accepts "callq" and "jmpq". Conditional jumps are passed over.
                bool call = l.find("\tcall") != std::string::npos;
                bool jmp = l.find("\tjmp") != std::string::npos;
                if (!call && !jmp) continue;
                bool inside = false;
                std::string t = target_of(l, i + 1 < lines.size() ? lines[i + 1] : "", &inside);
                if (call) {
                    EXPECT_FALSE(is_member(t)) << "host call of a member: " << l;
                }
                // A jump to an offset within a function is ordinary local control flow; only one
                // that lands on a member's entry counts.
                if (jmp && !inside && is_member(t)) tail_calls++;
            }
        }
        EXPECT_GT(tail_calls, 0u) << "no tail call between members found at all";
    }
    EXPECT_GT(regions, 0u) << "no region function recognised among the symbols";
}

TEST(TranslatedProgram, LongRunUnderASmallHostStack) {
    TestMachine probe;
    if (!probe.bus_ready()) GTEST_SKIP() << "the memory bus is not in place yet, so the demo cannot run";
    // 256 KiB of stack; guest calls, jumps and loops must not nest host frames.
    Result r = run(std::string("ulimit -s 256 && ") + kEnv + q(QUORLIN_DEMO_EXE) + " --rom " + q(QUORLIN_DEMO_ROM) +
                   " --headless --benchmark --limit-frames 20000");
    // The exit status alone would not do: the limit message shows that the program really ran all
    // 20000 frames instead of ending early. The stack limit holds only for the shell that run
    // starts and its children.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[LIMIT] Reached frame limit 20000"), std::string::npos) << r.output;
}

TEST(TranslatedProgram, RefusesAnyOtherImageWithOneLine) {
    Result r = run(std::string(kEnv) + q(QUORLIN_DEMO_EXE) + " --rom " + q(QUORLIN_TESTCART_ROM) +
                       " --headless --benchmark --limit 1",
                   true);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = split(r.output, '\n');
    // Fatal on failure, because lines[0] is read below. Only the error stream was collected, so
    // normal output cannot add to the count.
    ASSERT_EQ(lines.size(), 1u) << r.output;
    // Both images by size and SHA-256.
    EXPECT_NE(lines[0].find("65536 bytes"), std::string::npos) << lines[0];
    std::regex hex(R"([0-9a-f]{64}.*[0-9a-f]{64})");
    EXPECT_TRUE(std::regex_search(lines[0], hex)) << lines[0];
    // The interpreter-only program takes any image.
    r = run(std::string(kEnv) + q(GB_INTERP_EXE) + " --rom " + q(QUORLIN_TESTCART_ROM) +
            " --headless --benchmark --limit 1");
    EXPECT_EQ(r.status, 0) << r.output;
    // And the translated program its own.
    r = run(std::string(kEnv) + q(QUORLIN_DEMO_EXE) + " --rom " + q(QUORLIN_DEMO_ROM) +
            " --headless --benchmark --limit 1");
    // This run also shows that the status 1 above comes from the image and not from the options,
    // which are the same.
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Translator, RefusesWhatCannotBeACartridgeAndSkipsBadSeedLines) {
    std::string dir = testing::TempDir() + "/quorlin_translate_test";
    // The directory has a fixed name, so leftovers of an earlier run are cleared; an existing
    // FIFO, for one, would make the later mkfifo fail.
    run("rm -rf " + q(dir) + " && mkdir -p " + q(dir));
    {
        // The enclosing block closes both streams, so their contents are on disk before the
        // translator starts.
        std::ofstream(dir + "/tiny.gb", std::ios::binary) << "short";
        std::ofstream seeds(dir + "/seeds.txt");
        // The demo image has 4 banks: bank 9 lies past it.
        seeds << "0:0150\nnot a line\n1:4000\n99999:zz\n9:4000\n";
    }
    Result r = run(q(QUORLIN_TRANSLATE_EXE) + " " + q(dir + "/tiny.gb") + " " + q(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("too small"), std::string::npos) << r.output;
    // A directory is no image: one line, status 1.
    r = run(q(QUORLIN_TRANSLATE_EXE) + " " + q(dir) + " " + q(dir));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(split(r.output, '\n').size(), 1u) << r.output;
    EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
    r = run(q(QUORLIN_TRANSLATE_EXE) + " " + q(QUORLIN_DEMO_ROM) + " " + q(dir) + " --seeds " + q(dir + "/seeds.txt"));
    // Bad seed lines bring messages but do not fail the translation, whereas a seeds file that
    // cannot be found does, as tested below.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("seeds.txt:2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("seeds.txt:4"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("seeds.txt:5: warning: bank 9 is past the image's last bank 3"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("seeds.txt:3"), std::string::npos) << r.output;
    r = run(q(QUORLIN_TRANSLATE_EXE) + " " + q(QUORLIN_DEMO_ROM) + " " + q(dir) + " --seeds " + q(dir + "/none.txt"));
    EXPECT_EQ(r.status, 1);
    // A FIFO as image or seeds file is refused at once instead of blocking
    // the build (timeout's status 124 would show a hang).
    run("mkfifo " + q(dir + "/fifo"));
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so the
    // translator has to look at the file type before it opens the path.
    r = run("timeout 10 " + q(QUORLIN_TRANSLATE_EXE) + " " + q(QUORLIN_DEMO_ROM) + " " + q(dir) + " --seeds " +
            q(dir + "/fifo"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("seeds file " + dir + "/fifo is not a regular file"), std::string::npos) << r.output;
    r = run("timeout 10 " + q(QUORLIN_TRANSLATE_EXE) + " " + q(dir + "/fifo") + " " + q(dir));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
}

TEST(TranslatedCartridges, EveryBlarggCartridgePassingInterpretedPassesTranslated) {
    if (gb_roms_dir().empty()) GTEST_SKIP() << "../shared/roms not present";
    TestMachine probe;
    if (!probe.bus_ready()) GTEST_SKIP() << "the memory bus is not in place yet";
    // Each line holds a cartridge path relative to the ROM directory, a tab, and the translated
    // program's path. A manifest that cannot be opened yields no lines and leads to the skip
    // below.
    std::ifstream manifest(QUORLIN_BLARGG_MANIFEST);
    std::vector<std::pair<std::string, std::string>> programs;
    std::string line;
    while (std::getline(manifest, line)) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) programs.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    if (programs.empty()) GTEST_SKIP() << "no translated Blargg programs: configure with -DGB_TRANSLATE_BLARGG=ON";
    int compared = 0;
    for (auto& [rel, exe] : programs) {
        if (rel.rfind("blargg/", 0) != 0) continue;
        SCOPED_TRACE(rel);
        std::string rom = gb_roms_dir() + "/" + rel;
        // Both runs share these options. The frame limit ends a cartridge that never reports a
        // verdict.
        std::string args = " --rom " + q(rom) + " --headless --benchmark --serial-stdout --stop-on-serial-verdict" +
                           " --limit-frames 4000";
        // Each run keeps its battery RAM to itself: beside the programs, the
        // translated run would load what the interpreted one saved.
        std::string saves = run("mktemp -d").output;
        // Strips the newline that mktemp prints. If nothing else is there, find_last_not_of gives
        // npos, adding 1 wraps to 0, and the whole string is erased, which the next check catches.
        saves.erase(saves.find_last_not_of('\n') + 1);
        ASSERT_FALSE(saves.empty());
        run("mkdir " + q(saves + "/interp") + " " + q(saves + "/translated"));
        auto fresh_saves = [&](const char* side) { return " --save-dir " + q(saves + "/" + side); };
        Result interp = run(std::string(kEnv) + q(GB_INTERP_EXE) + args + fresh_saves("interp"));
        // The interpreted run decides whether the cartridge counts, so a failure below points at
        // the translation and not at behaviour both programs share.
        if (interp.output.find("Passed") == std::string::npos) {
            run("rm -rf " + q(saves));
            std::printf("[ SKIPPED  ] %s does not pass interpreted yet\n", rel.c_str());
            continue;
        }
        Result tr = run(std::string(kEnv) + q(exe) + args + fresh_saves("translated"));
        // Not fatal, so the save directory is still removed and the remaining cartridges still
        // run.
        EXPECT_NE(tr.output.find("Passed"), std::string::npos) << tr.output;
        run("rm -rf " + q(saves));
        compared++;
    }
    if (compared == 0) GTEST_SKIP() << "no Blargg cartridge passes interpreted yet";
}

TEST(TranslatedCartridges, TobuGivesTheSameFrameHashesTranslatedAndInterpreted) {
    std::string exe = QUORLIN_TOBU_EXE;
    if (gb_roms_dir().empty()) GTEST_SKIP() << "../shared/roms not present";
    if (exe.empty()) GTEST_SKIP() << "tobu.gb not translated: configure with -DGB_TRANSLATE_BLARGG=ON";
    TestMachine probe;
    if (!probe.bus_ready()) GTEST_SKIP() << "the memory bus is not in place yet";
    std::string dir = testing::TempDir() + "/quorlin_tobu_frames";
    run("rm -rf " + q(dir) + " && mkdir -p " + q(dir));
    // Keeps only the lines that begin with "[AUTO] Frame", so other output, which may differ
    // between the two programs, stays out of the comparison.
    auto hashes = [&](const std::string& program) {
        Result r = run(std::string(kEnv) + q(program) + " --rom " + q(gb_roms_dir() + "/games/tobu.gb") +
                       " --headless --limit-frames 600 --dump-frames 30,100,200,300,400,500,599 --screenshot-prefix " +
                       q(dir + "/f"));
        std::string out;
        for (const std::string& l : split(r.output, '\n'))
            if (l.find("[AUTO] Frame") == 0) out += l + "\n";
        return out;
    };
    std::string translated = hashes(exe), interpreted = hashes(GB_INTERP_EXE);
    // One line is due for each of the seven frames asked for. Without this count, two runs that
    // printed none would compare as equal.
    EXPECT_EQ(std::count(translated.begin(), translated.end(), '\n'), 7) << translated;
    EXPECT_EQ(translated, interpreted);
}
