// Builds the cartridge that the translator tests translate and link into the
// test executable, and its seeds file.
//
//   translator-test-cart OUT.gb OUT.seeds
//
// Layout (MBC1, 64 KiB):
//   0200..  control-flow cases (see translator_flow_test.cpp)
//   1000..  every base opcode at 0x1000 + 4*op: op, 0x10, 0x80, then 0xD3
//   1400..  every CB opcode at 0x1400 + 4*op: CB, op, then 0xD3 0xD3
//   3FFE    a CALL that would cross into 4000: never decoded
//   bank 1 4000..  a bank switch by a store that must not fall through
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
bool undefined_opcode(int op) {
    switch (op) {
        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB:
        case 0xEC: case 0xED: case 0xF4: case 0xFC: case 0xFD: return true;
        default: return false;
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::vector<uint8_t> rom(0x10000, 0xD3);
    std::vector<unsigned> seeds;  // bank << 16 | address
    auto put = [&](unsigned off, std::initializer_list<int> bytes) {
        for (int b : bytes) rom[off++] = (uint8_t)b;
    };
    put(0x100, {0x00, 0xC3, 0x00, 0x02});
    rom[0x147] = 0x01;
    rom[0x148] = 0x01;

    // Control flow.
    put(0x0200, {0x18, 0xFE});              // JR -2: a loop on itself
    put(0x0210, {0xCD, 0x00, 0xC0});        // CALL C000
    put(0x0220, {0xC3, 0x00, 0x28});        // JP 2800 (another file, through its entry)
    put(0x0230, {0xCA, 0x00, 0x28});        // JP Z,2800
    put(0x0240, {0xC3, 0x00, 0x38});        // JP 3800, which jumps back: a cycle of jumps
    put(0x3800, {0xC3, 0x40, 0x02});
    put(0x0250, {0xC3, 0x58, 0x02});        // JP to another region of the same file
    put(0x0258, {0x04});                    // INC B
    put(0x0260, {0x1C});                    // INC E, then nothing translated
    put(0x27FF, {0x1C});                    // INC E, falling into the next file
    put(0x2800, {0x04});                    // INC B
    put(0x0280, {0x40, 0x00});              // LD B,B; NOP
    put(0x0290, {0x49, 0x00});              // LD C,C; NOP
    put(0x02A0, {0x18, 0x0E});              // JR +14 to 02B0, an entry of another region
    put(0x02B0, {0x0C});                    // INC C
    put(0x02C0, {0xC3, 0x00, 0x30});        // JP 3000: a region that was not seeded
    put(0x3FF0, {0x00});                    // NOP, so that page 3F has a dispatcher
    put(0x3FFE, {0xCD, 0x00});              // CALL nn across 3FFF/4000
    for (unsigned a : {0x0200u, 0x0210u, 0x0220u, 0x0230u, 0x0240u, 0x0250u, 0x0260u, 0x27FFu, 0x0280u, 0x0290u,
                       0x02A0u, 0x02C0u, 0x3FF0u, 0x3FFEu})
        seeds.push_back(a);

    for (int op = 0; op < 256; op++) {
        if (undefined_opcode(op) || op == 0xCB) continue;
        unsigned a = 0x1000 + 4 * op;
        put(a, {op, 0x10, 0x80});
        seeds.push_back(a);
    }
    for (int op = 0; op < 256; op++) {
        unsigned a = 0x1400 + 4 * op;
        put(a, {0xCB, op});
        seeds.push_back(a);
    }
    // Bank 1: select bank 2 and go on; the INC B after the store belongs to
    // bank 1's bytes and must not run once bank 2 is mapped.
    put(0x4000, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x04, 0x04});
    put(0x4010, {0x36, 0x03, 0x04});        // LD (HL),3 (HL into 2000-3FFF at run time); INC B
    put(0x4000 + 0x3FF0, {0x00});            // 7FF0 NOP
    put(0x4000 + 0x3FFE, {0xCD, 0x00});      // 7FFE: CALL nn across 7FFF/8000
    seeds.push_back(1u << 16 | 0x7FF0);
    seeds.push_back(1u << 16 | 0x7FFE);
    seeds.push_back(1u << 16 | 0x4000);
    seeds.push_back(1u << 16 | 0x4010);

    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f)) return 1;
    f = std::fopen(argv[2], "w");
    if (!f) return 1;
    for (unsigned s : seeds) std::fprintf(f, "%u:%04x\n", s >> 16, s & 0xFFFF);
    return std::fclose(f) ? 1 : 0;
}
