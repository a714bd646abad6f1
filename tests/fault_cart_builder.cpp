// Builds the small cartridges that the translated-run fault tests translate
// into programs of their own (each 32 KiB, no bank controller, code at 0150).
//
//   quorlin-fault-cart NAME OUT.gb
//
//   halt_bug  DI; IE = IF = timer; HALT; INC B; JR -2: the byte after HALT
//             runs twice, so B ends at 2.
//   ei_delay  DI; IE = IF = timer; EI; INC B; INC B; JR -2, with a timer
//             handler that copies B to D and counts in E: the instruction
//             after EI runs before the interrupt, so D ends at 1.
//   jp_loop   reads LY into B and counts in C, then JP 2000 (another file),
//             which counts in D and jumps back: unconditional jumps that go
//             on through entries, and a register read that benchmark paths
//             may serve from a stale copy.
//   lcd_off   DI; LCD off; then INC B; JP back to the INC B, for ever: no
//             VBlank ever ends a frame.
//   battery   MBC3 with clock, 8 KiB of RAM and a battery: enables the RAM,
//             stores 5A at A000, then loops (JR -2); its RAM and clock are
//             kept at the end of a run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_cartridge.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string name = argv[1];
    std::vector<uint8_t> rom(0x8000, 0x00);
    write_test_cartridge_header(rom, "QUORLIN FAULT", 0x00);
    auto put = [&](unsigned at, std::initializer_list<int> bytes) {
        for (int b : bytes) rom[at++] = static_cast<uint8_t>(b);
    };
    if (name == "halt_bug") {
        put(0x150, {0xF3, 0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F, 0x76, 0x04, 0x18, 0xFE});
    } else if (name == "ei_delay") {
        put(0x50, {0x50, 0x1C, 0xD9});  // LD D,B; INC E; RETI
        put(0x150, {0xF3, 0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F, 0xFB, 0x04, 0x04, 0x18, 0xFE});
    } else if (name == "jp_loop") {
        put(0x150, {0xF0, 0x44, 0x47, 0x0C, 0xC3, 0x00, 0x20});  // LDH A,(44); LD B,A; INC C; JP 2000
        put(0x2000, {0x14, 0xC3, 0x50, 0x01});                    // INC D; JP 0150
    } else if (name == "lcd_off") {
        put(0x150, {0xF3, 0xAF, 0xE0, 0x40, 0x04, 0xC3, 0x54, 0x01});  // DI; XOR A; LDH (40),A; INC B; JP 0154
    } else if (name == "battery") {
        put(0x150, {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 0x5A, 0xEA, 0x00, 0xA0, 0x18, 0xFE});
        set_test_cartridge_type(rom, 0x10, 0x02);
    } else {
        std::fprintf(stderr, "unknown cartridge %s\n", name.c_str());
        return 2;
    }
    // The header checksum covers 0134-014C only; the code leaves it valid.
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size()) return 1;
    return std::fclose(f) ? 1 : 0;
}
