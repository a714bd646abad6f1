// Builds the project's own demo cartridge (64 KiB, MBC1): a scrolling
// background, an object moved by the joypad, a tone (again on A), a VBlank
// interrupt, a bank switch to fetch tile data, and the OAM-DMA routine
// copied to HRAM and called every frame.
//
//   quorlin-demo-builder OUT.gb
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Asm {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xFF);
    uint32_t at = 0;  // file offset
    uint16_t base = 0;  // guest address of file offset `origin`
    uint32_t origin = 0;
    std::map<std::string, uint16_t> labels;
    struct Fix { uint32_t off; std::string label; bool rel; };
    std::vector<Fix> fixes;

    void org(uint32_t file_offset, uint16_t guest) { at = origin = file_offset; base = guest; }
    uint16_t pc() const { return (uint16_t)(base + (at - origin)); }
    void b(std::initializer_list<int> bytes) { for (int v : bytes) rom[at++] = (uint8_t)v; }
    void label(const std::string& n) { labels[n] = pc(); }
    void w16(const std::string& l) { fixes.push_back({at, l, false}); at += 2; }
    void rel(const std::string& l) { fixes.push_back({at, l, true}); at += 1; }
    void jp(const std::string& l) { b({0xC3}); w16(l); }
    void call(const std::string& l) { b({0xCD}); w16(l); }
    void jr(int op, const std::string& l) { b({op}); rel(l); }
    bool resolve() {
        for (const Fix& f : fixes) {
            auto it = labels.find(f.label);
            if (it == labels.end()) {
                std::fprintf(stderr, "demo: unknown label %s\n", f.label.c_str());
                return false;
            }
            if (f.rel) {
                // The displacement is from the address after the operand; the
                // operand's guest address follows from its file offset.
                uint32_t bank_off = f.off & ~0x3FFFu;
                uint16_t guest = (uint16_t)((bank_off ? 0x4000 : 0) + (f.off & 0x3FFF));
                int d = (int)it->second - (int)(guest + 1);
                if (d < -128 || d > 127) {
                    std::fprintf(stderr, "demo: jump to %s out of range\n", f.label.c_str());
                    return false;
                }
                rom[f.off] = (uint8_t)(int8_t)d;
            } else {
                rom[f.off] = (uint8_t)it->second;
                rom[f.off + 1] = (uint8_t)(it->second >> 8);
            }
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorlin-demo-builder OUT.gb\n");
        return 2;
    }
    Asm a;
    const int NZ = 0x20, Z = 0x28, JR = 0x18;

    // Interrupt vectors: only VBlank is enabled.
    a.org(0x40, 0x40);
    a.jp("vblank");

    // Header.
    a.org(0x100, 0x100);
    a.b({0x00});
    a.jp("start");
    const char* title = "QUORLIN DEMO";
    std::memset(&a.rom[0x104], 0, 0x4C);
    std::memcpy(&a.rom[0x134], title, std::strlen(title));
    a.rom[0x143] = 0x00;  // DMG game
    a.rom[0x147] = 0x01;  // MBC1
    a.rom[0x148] = 0x01;  // 64 KiB
    a.rom[0x149] = 0x00;  // no RAM
    a.rom[0x14A] = 0x01;

    a.org(0x150, 0x150);
    a.label("start");
    a.b({0xF3});                    // DI
    a.b({0x31, 0xFE, 0xFF});        // LD SP,FFFE
    a.label("wait_vblank");         // the LCD may only be turned off in VBlank
    a.b({0xF0, 0x44});              // LDH A,(LY)
    a.b({0xFE, 0x90});              // CP 144
    a.jr(0x38, "wait_vblank");      // JR C
    a.b({0xAF, 0xE0, 0x40});        // XOR A; LDH (LCDC),A

    // Copy the OAM-DMA routine into HRAM.
    a.b({0x21}); a.w16("dma_routine");  // LD HL,routine
    a.b({0x0E, 0x80, 0x06, 10});        // LD C,80; LD B,10
    a.label("copy_dma");
    a.b({0x2A, 0xE2, 0x0C, 0x05});      // LD A,(HL+); LD (C),A; INC C; DEC B
    a.jr(NZ, "copy_dma");

    // Tile data lives in bank 2: switch, copy 48 bytes to 8000, switch back.
    a.b({0x3E, 0x02, 0xEA, 0x00, 0x20});  // LD A,2; LD (2000),A
    a.b({0x21, 0x00, 0x40});              // LD HL,4000
    a.b({0x11, 0x00, 0x80});              // LD DE,8000
    a.b({0x06, 48});                      // LD B,48
    a.label("copy_tiles");
    a.b({0x2A, 0x12, 0x13, 0x05});        // LD A,(HL+); LD (DE),A; INC DE; DEC B
    a.jr(NZ, "copy_tiles");
    a.b({0x3E, 0x01, 0xEA, 0x00, 0x20});  // LD A,1; LD (2000),A

    // Bank 1 code lays out the background map.
    a.call("fill_map");

    // Clear the shadow OAM at C100 and place the object.
    a.b({0x21, 0x00, 0xC1, 0xAF, 0x06, 160});  // LD HL,C100; XOR A; LD B,160
    a.label("clear_oam");
    a.b({0x22, 0x05});                          // LD (HL+),A; DEC B
    a.jr(NZ, "clear_oam");
    a.b({0x21, 0x00, 0xC1});                    // LD HL,C100
    a.b({0x36, 80, 0x23, 0x36, 84, 0x23, 0x36, 2, 0x23, 0x36, 0});  // Y, X, tile 2, attributes

    // Palettes, sound, LCD on, VBlank interrupt on.
    a.b({0x3E, 0xE4, 0xE0, 0x47, 0xE0, 0x48});  // BGP = OBP0 = E4
    a.b({0x3E, 0x80, 0xE0, 0x26});              // NR52: sound on
    a.b({0x3E, 0x77, 0xE0, 0x24});              // NR50
    a.b({0x3E, 0x11, 0xE0, 0x25});              // NR51: channel 1 left and right
    a.call("tone");
    a.b({0x3E, 0x93, 0xE0, 0x40});              // LCDC: on, objects, tiles at 8000
    a.b({0xAF, 0xE0, 0x0F});                    // IF = 0
    a.b({0x3E, 0x01, 0xE0, 0xFF});              // IE = VBlank
    a.b({0xFB});                                // EI

    a.label("main");
    a.b({0x76, 0x00});                          // HALT; NOP
    a.b({0xF0, 0x80 + 10});                     // LDH A,(FF8A): frame flag
    a.b({0xB7});                                // OR A
    a.jr(Z, "main");
    a.b({0xAF, 0xE0, 0x80 + 10});               // clear it
    // Directions: bit 0 Right, 1 Left, 2 Up, 3 Down (active low).
    a.b({0x3E, 0x20, 0xE0, 0x00});              // select the direction keys
    a.b({0xF0, 0x00, 0xF0, 0x00, 0x2F, 0x47});  // read twice; CPL; LD B,A
    a.b({0x21, 0x01, 0xC1});                    // HL = object X
    a.b({0xCB, 0x40}); a.jr(Z, "no_right"); a.b({0x34}); a.label("no_right");  // BIT 0,B; INC (HL)
    a.b({0xCB, 0x48}); a.jr(Z, "no_left"); a.b({0x35}); a.label("no_left");    // BIT 1,B; DEC (HL)
    a.b({0x2B});                                                               // HL = object Y
    a.b({0xCB, 0x50}); a.jr(Z, "no_up"); a.b({0x35}); a.label("no_up");
    a.b({0xCB, 0x58}); a.jr(Z, "no_down"); a.b({0x34}); a.label("no_down");
    // Buttons: A replays the tone.
    a.b({0x3E, 0x10, 0xE0, 0x00});
    a.b({0xF0, 0x00, 0xF0, 0x00, 0x2F});        // read; CPL
    a.b({0xE6, 0x01});                          // AND 1 (A)
    a.jr(Z, "no_a");
    a.call("tone");
    a.label("no_a");
    a.b({0x3E, 0x30, 0xE0, 0x00});              // deselect
    a.jr(JR, "main");

    a.label("tone");                            // channel 1, about 440 Hz
    a.b({0x3E, 0x80, 0xE0, 0x11});              // NR11: duty 50%
    a.b({0x3E, 0xF3, 0xE0, 0x12});              // NR12: volume 15, fading
    a.b({0x3E, 0xD6, 0xE0, 0x13});              // NR13
    a.b({0x3E, 0x86, 0xE0, 0x14});              // NR14: trigger
    a.b({0xC9});

    a.label("vblank");
    a.b({0xF5});                                // PUSH AF
    a.call("hram_dma");                         // the routine in HRAM
    a.b({0xF0, 0x43, 0x3C, 0xE0, 0x43});        // SCX += 1
    a.b({0xF0, 0x8B, 0x3C, 0xE0, 0x8B});        // a frame counter at FF8B
    a.b({0xE6, 0x03});                          // every 4 frames SCY += 1
    a.jr(NZ, "vb_done");
    a.b({0xF0, 0x42, 0x3C, 0xE0, 0x42});
    a.label("vb_done");
    a.b({0x3E, 0x01, 0xE0, 0x80 + 10});         // frame flag
    a.b({0xF1, 0xD9});                          // POP AF; RETI

    a.label("dma_routine");                     // copied to FF80
    a.b({0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    a.labels["hram_dma"] = 0xFF80;

    // Bank 1: the background map, a checkerboard of tiles 0 and 1.
    a.org(0x4000, 0x4000);
    a.label("fill_map");
    a.b({0x21, 0x00, 0x98});        // LD HL,9800
    a.b({0x0E, 32});                // LD C,32 rows
    a.label("fm_row");
    a.b({0x06, 32});                // LD B,32 columns
    a.b({0x79, 0xE6, 0x01});        // LD A,C; AND 1
    a.label("fm_col");
    a.b({0x22, 0xEE, 0x01});        // LD (HL+),A; XOR 1
    a.b({0x05});
    a.jr(NZ, "fm_col");
    a.b({0x0D});
    a.jr(NZ, "fm_row");
    a.b({0xC9});

    // Bank 2: tile data (tile 0 light, tile 1 a checker, tile 2 the object).
    a.org(0x8000, 0x4000);
    for (int i = 0; i < 16; i++) a.b({i & 1 ? 0x00 : 0x00});
    for (int i = 0; i < 8; i++) a.b({i < 4 ? 0xF0 : 0x0F, 0xFF});
    const int ball[8] = {0x3C, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x3C};
    for (int i = 0; i < 8; i++) a.b({ball[i], ball[i]});

    if (!a.resolve()) return 1;
    // Header checksum (the global checksum is not checked by hardware).
    uint8_t x = 0;
    for (int i = 0x134; i <= 0x14C; i++) x = (uint8_t)(x - a.rom[i] - 1);
    a.rom[0x14D] = x;
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(a.rom.data(), 1, a.rom.size(), f) != a.rom.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "demo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
