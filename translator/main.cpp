// quorlin-translate: turns one cartridge image into the C++ sources of its
// translated program.
//
//   quorlin-translate IMAGE OUTDIR [--seeds FILE]...
//
// Writes OUTDIR/quorlin_code_NNN.cpp (NNN = 0 .. banks*4; four files per
// 16 KiB bank, by 4 KiB address slice, and a last one for the HRAM routine),
// OUTDIR/quorlin_pages_P.cpp (P = 0..8: page dispatchers 00-0f .. 70-7f and
// ff) and OUTDIR/quorlin_program.cpp (page table, image identity). The file
// set depends only on the image size, so the build knows it in advance.
//
// Discovery (discover.cpp) starts at the restart and interrupt vectors, the
// entry point, the OAM-DMA wait routine when the image carries it, and the
// seeds ("%d:%04x" lines as written by --trace-entries). Transfers from the
// fixed area into 4000-7FFF still go through the dispatch loop at run time,
// which checks the mapped bank.
//
// Undefined opcodes are never translated: an instruction that is one is not
// decoded, so its address is not listed, control reaching it returns to the
// dispatch loop, and the interpreter handles it as it does every opcode.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../runtime/input_file.h"
#include "translator.h"

using namespace qtr;

namespace {

// Only a regular file is read: a directory, FIFO or device in its place
// would fail, block the build or never end.
FILE* open_input(const std::string& path, const char* what) {
    int status = 0, error = 0;
    FILE* f = tsrt_open_input_file(path.c_str(), &status, &error);
    if (!f) {
        if (status == GB_INPUT_FILE_NOT_REGULAR)
            std::fprintf(stderr, "quorlin-translate: %s%s is not a regular file\n", what, path.c_str());
        else
            std::fprintf(stderr, "quorlin-translate: cannot open %s%s: %s\n", what, path.c_str(),
                         tsrt_input_file_reason(status, error));
    }
    return f;
}

bool read_seeds(const std::string& path, std::vector<Key>* roots) {
    FILE* f = open_input(path, "seeds file ");
    if (!f) return false;
    char line[128];
    std::set<Key> seen;
    unsigned long lineno = 0;
    while (std::fgets(line, sizeof line, f)) {
        lineno++;
        unsigned bank, addr;
        char tail;
        if (std::sscanf(line, "%u:%x%c", &bank, &addr, &tail) < 2 || bank > 0xFFFF || addr > 0xFFFF) {
            std::fprintf(stderr, "quorlin-translate: %s:%lu: not a \"bank:address\" line, ignored\n", path.c_str(),
                         lineno);
            continue;
        }
        // Only cartridge code is keyed by bank; RAM code is not translated.
        Key k{addr < 0x4000 ? 0u : bank, (uint16_t)addr};
        if (addr >= 0x4000 && addr < 0x8000 && bank >= g_banks) {
            std::fprintf(stderr, "quorlin-translate: %s:%lu: warning: bank %u is past the image's last bank %u, ignored\n",
                         path.c_str(), lineno, bank, g_banks - 1);
            continue;
        }
        if (addr >= 0x8000 || (addr >= 0x4000 && bank == 0)) continue;
        if (seen.insert(k).second) roots->push_back(k);
    }
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quorlin-translate IMAGE OUTDIR [--seeds FILE]...\n");
        return 2;
    }
    std::string image = argv[1], dir = argv[2];
    std::vector<std::string> seeds;
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) seeds.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "quorlin-translate: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    {
        FILE* f = open_input(image, "");
        if (!f) return 1;
        char buf[1 << 16];
        size_t n;
        // One byte past the largest image is enough to refuse it below.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && g_rom.size() <= 8u * 1024 * 1024)
            g_rom.insert(g_rom.end(), buf, buf + n);
        const bool failed = std::ferror(f);
        std::fclose(f);
        if (failed) {
            std::fprintf(stderr, "quorlin-translate: cannot read %s\n", image.c_str());
            return 1;
        }
    }
    if (g_rom.size() < 0x150) {
        std::fprintf(stderr, "quorlin-translate: %s is too small to be a cartridge image (%zu bytes)\n",
                     image.c_str(), g_rom.size());
        return 1;
    }
    if (g_rom.size() > 8u * 1024 * 1024) {
        std::fprintf(stderr, "quorlin-translate: %s is larger than 8 MiB\n", image.c_str());
        return 1;
    }
    g_banks = (unsigned)std::max<size_t>(2, (g_rom.size() + 0x3FFF) / 0x4000);
    std::vector<Key> roots;
    for (uint16_t v : {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x100})
        roots.push_back({0, v});
    // The standard OAM-DMA wait routine, when the image carries it to copy.
    if (std::search(g_rom.begin(), g_rom.end(), std::begin(kHramRoutine), std::end(kHramRoutine)) != g_rom.end())
        roots.push_back({0, kHramBase});
    for (const std::string& s : seeds)
        if (!read_seeds(s, &roots)) return 1;
    discover(roots);
    build_regions();
    std::vector<unsigned> pages;
    uint16_t mask = 0;
    if (!emit_code_files(dir) || !emit_pages(dir, &pages, &mask) || !emit_program(dir, pages, mask)) return 1;
    std::fprintf(stderr, "quorlin-translate: %s: %zu instructions, %zu regions, %u banks, %zu page dispatchers\n",
                 image.c_str(), g_insns.size(), g_regions.size(), g_banks, pages.size());
    return 0;
}
