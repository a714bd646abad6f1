// Builds the cartridges that the translator must cover without seeds: code
// reached only through a JP (HL) jump table, an RST reading an inline table,
// a CALL to a dispatcher followed by a table, banked-call helpers (inline
// arguments and registers), a call into a bank chosen from a table, an
// unconditional jump loop interrupted by VBlank, and an 8 MiB MBC5 image
// with code in banks above 0xFF.
//
//   coverage-cart-builder OUTDIR
//
// Writes OUTDIR/<name>.gb for each. Every cartridge loops forever in
// translated code, so a differential run of any length never falls back.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct Cart {
    std::vector<uint8_t> rom;
    Cart(size_t size, uint8_t type, uint8_t size_code) : rom(size, 0xFF) {
        put(0x100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150
        const char* title = "QUORLIN COVER";
        for (int i = 0; title[i]; i++) rom[0x134 + i] = (uint8_t)title[i];
        rom[0x143] = 0x00;
        rom[0x147] = type;
        rom[0x148] = size_code;
        rom[0x149] = 0x00;
    }
    void put(size_t off, std::initializer_list<int> bytes) {
        for (int b : bytes) rom[off++] = (uint8_t)b;
    }
    // Offset in the image of address addr in bank bank.
    static size_t at(unsigned bank, unsigned addr) { return addr < 0x4000 ? addr : bank * 0x4000 + (addr - 0x4000); }
    bool write(const std::string& path) {
        uint8_t x = 0;
        for (int i = 0x134; i <= 0x14C; i++) x = (uint8_t)(x - rom[i] - 1);
        rom[0x14D] = x;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(rom.data(), 1, rom.size(), f) == rom.size();
        return std::fclose(f) == 0 && ok;
    }
};

constexpr int lo(unsigned v) { return v & 0xFF; }
constexpr int hi(unsigned v) { return (v >> 8) & 0xFF; }

// DI; LD SP,DFF0; LD BC,0; LD DE,0 at 0150, then JP start.
void prologue(Cart& c, unsigned start) {
    c.put(0x150, {0xF3, 0x31, 0xF0, 0xDF, 0x01, 0x00, 0x00, 0x11, 0x00, 0x00, 0xC3, lo(start), hi(start)});
}

// Four handlers at `base` + 0x80*i: each changes the registers its own way,
// logs A to C000 + i and jumps back to `loop`. Each begins with four NOPs,
// which the sweep of unclaimed bytes does not take as code: only the table
// that leads to a handler makes its first address a target.
void handlers(Cart& c, unsigned bank, unsigned base, unsigned loop) {
    static const int ops[4][3] = {{0x04, 0x04, 0x00}, {0x0C, 0x80, 0x00}, {0x14, 0x81, 0x2F}, {0x1C, 0x88, 0x07}};
    for (unsigned i = 0; i < 4; i++) {
        unsigned a = base + 0x80 * i;
        c.put(Cart::at(bank, a), {0x00, 0x00, 0x00, 0x00, ops[i][0], ops[i][1], ops[i][2], 0xEA, lo(0xC000 + i), 0xC0,
                                  0x0C, 0xC3, lo(loop), hi(loop)});
    }
}

// A table of 16-bit addresses indexed by C AND 3 and loaded into HL before
// JP (HL).
Cart jump_table() {
    Cart c(0x8000, 0x00, 0x00);
    prologue(c, 0x0200);
    c.put(0x0200, {0x79, 0xE6, 0x03, 0x87, 0x5F, 0x16, 0x00,  // LD A,C; AND 3; ADD A,A; LD E,A; LD D,0
                   0x21, 0x00, 0x03, 0x19,                    // LD HL,0300; ADD HL,DE
                   0x2A, 0x66, 0x6F, 0xE9});                  // LD A,(HL+); LD H,(HL); LD L,A; JP (HL)
    c.put(0x0300, {0x00, 0x24, 0x80, 0x24, 0x00, 0x25, 0x80, 0x25});  // 2400 2480 2500 2580
    handlers(c, 0, 0x2400, 0x0200);
    return c;
}

// RST 08 and a CALL to the same dispatcher, each followed by a table of
// addresses that the dispatcher indexes by A through the popped return
// address.
Cart rst_table() {
    Cart c(0x8000, 0x00, 0x00);
    prologue(c, 0x0200);
    c.put(0x0008, {0xC3, 0x00, 0x06});  // JP 0600
    c.put(0x0600, {0x87, 0xE1, 0x85, 0x6F, 0x30, 0x01, 0x24,  // ADD A,A; POP HL; ADD A,L; LD L,A; JR NC,+1; INC H
                   0x2A, 0x66, 0x6F, 0xE9});                  // LD A,(HL+); LD H,(HL); LD L,A; JP (HL)
    // 0200: LD A,C; AND 3; BIT 2,C; JR NZ,0210; RST 08; table
    c.put(0x0200, {0x79, 0xE6, 0x03, 0xCB, 0x51, 0x20, 0x09, 0xCF,
                   0x00, 0x24, 0x80, 0x24, 0x00, 0x25, 0x80, 0x25});
    // 0210: CALL 0600; table
    c.put(0x0210, {0xCD, 0x00, 0x06, 0x00, 0x34, 0x80, 0x34, 0x00, 0x35, 0x80, 0x35});
    handlers(c, 0, 0x2400, 0x0200);
    handlers(c, 0, 0x3400, 0x0200);
    return c;
}

// Banked calls through bank-0 helpers: one reads bank and address inline
// after its CALL, one takes them in A and HL. Banks 2 and 3 hold different
// code at the same address.
Cart banked_helper() {
    Cart c(0x20000, 0x01, 0x02);  // MBC1, 128 KiB
    prologue(c, 0x0200);
    // 0700 farcall: POP HL; LD A,(HL+); LD (2000),A; LD E,(HL); INC HL;
    // LD D,(HL); INC HL; PUSH HL; LD H,D; LD L,E; JP (HL)
    c.put(0x0700, {0xE1, 0x2A, 0xEA, 0x00, 0x20, 0x5E, 0x23, 0x56, 0x23, 0xE5, 0x62, 0x6B, 0xE9});
    // 0740 farcall_regs: LD (2000),A; JP (HL)
    c.put(0x0740, {0xEA, 0x00, 0x20, 0xE9});
    c.put(0x0200, {0xCD, 0x00, 0x07, 0x02, 0x00, 0x40,         // CALL farcall; DB 2; DW 4000
                   0xCD, 0x00, 0x07, 0x03, 0x00, 0x40,         // CALL farcall; DB 3; DW 4000
                   0x3E, 0x04, 0x21, 0x00, 0x50, 0xCD, 0x40, 0x07,  // LD A,4; LD HL,5000; CALL farcall_regs
                   0x18, 0xEA});                               // JR 0200
    // Four NOPs first, as in the handlers above: the helpers' arguments, not
    // the sweep, make these targets.
    c.put(Cart::at(2, 0x4000), {0, 0, 0, 0, 0x04, 0x78, 0xEA, 0x00, 0xC0, 0xC9});  // INC B; LD A,B; LD (C000),A; RET
    c.put(Cart::at(3, 0x4000), {0, 0, 0, 0, 0x0C, 0x0C, 0x79, 0xEA, 0x01, 0xC0, 0xC9});  // INC C twice; LD (C001),A
    c.put(Cart::at(4, 0x5000), {0, 0, 0, 0, 0x78, 0x81, 0xEA, 0x02, 0xC0, 0xC9});  // LD A,B; ADD A,C; LD (C002),A
    return c;
}

// A call into a bank read from a table of banks.
Cart bank_table() {
    Cart c(0x20000, 0x01, 0x02);  // MBC1, 128 KiB
    prologue(c, 0x0200);
    c.put(0x0200, {0x79, 0xE6, 0x03, 0x5F, 0x16, 0x00,  // LD A,C; AND 3; LD E,A; LD D,0
                   0x21, 0x00, 0x03, 0x19, 0x7E,        // LD HL,0300; ADD HL,DE; LD A,(HL)
                   0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40,  // LD (2000),A; CALL 4000
                   0x0C, 0x18, 0xEC});                  // INC C; JR 0200
    c.put(0x0300, {0x01, 0x02, 0x03, 0x05});
    const int inc[4] = {0x04, 0x14, 0x1C, 0x24};  // INC B, D, E, H
    const unsigned banks[4] = {1, 2, 3, 5};
    for (int i = 0; i < 4; i++)
        c.put(Cart::at(banks[i], 0x4000), {inc[i], 0x7C, 0xEA, lo(0xC000 + i), 0xC0, 0xC9});  // INC r; LD A,H; LD (C00i),A; RET
    return c;
}

// An unconditional jump loop between two files, INC B on each side, and a
// VBlank handler that logs B into a ring at C000-C3FF: the logged values
// show at which instruction boundary every interrupt was served.
Cart jump_loop_vblank() {
    Cart c(0x8000, 0x00, 0x00);
    c.put(0x0040, {0xC3, 0x00, 0x08});  // JP 0800
    // 0150: DI; LD SP,DFF0; LD HL,C000; LD A,1; LDH (FF),A; XOR A; LDH (0F),A; LD B,A; EI; JP 0200
    c.put(0x150, {0xF3, 0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0, 0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0x47, 0xFB,
                  0xC3, 0x00, 0x02});
    c.put(0x0200, {0x04, 0xC3, 0x00, 0x10});  // INC B; JP 1000
    c.put(0x1000, {0x04, 0xC3, 0x00, 0x02});  // INC B; JP 0200
    // 0800: PUSH AF; LD A,B; LD (HL+),A; RES 2,H; POP AF; RETI
    c.put(0x0800, {0xF5, 0x78, 0x22, 0xCB, 0x94, 0xF1, 0xD9});
    return c;
}

// 8 MiB MBC5: bank 0 calls 4000 in banks 0x001, 0x101 and 0x1FF, selected by
// constant stores to 2000 (low bits) and 3000 (bit 8).
Cart mbc5_8mib() {
    Cart c(0x800000, 0x19, 0x08);
    prologue(c, 0x0200);
    c.put(0x0200, {0x3E, 0xFF, 0xEA, 0x00, 0x20, 0x3E, 0x01, 0xEA, 0x00, 0x30, 0xCD, 0x00, 0x40,  // bank 1FF
                   0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40,                            // bank 101
                   0xAF, 0xEA, 0x00, 0x30, 0xCD, 0x00, 0x40,                                  // bank 001
                   0xC3, 0x00, 0x02});
    c.put(Cart::at(0x001, 0x4000), {0x04, 0x78, 0xEA, 0x00, 0xC0, 0xC9});  // INC B; LD A,B; LD (C000),A; RET
    c.put(Cart::at(0x101, 0x4000), {0x0C, 0x79, 0xEA, 0x01, 0xC0, 0xC9});  // INC C; LD A,C; LD (C001),A; RET
    c.put(Cart::at(0x1FF, 0x4000), {0x14, 0x7A, 0xEA, 0x02, 0xC0, 0xC9});  // INC D; LD A,D; LD (C002),A; RET
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: coverage-cart-builder OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    struct Out {
        const char* name;
        Cart (*make)();
    } outs[] = {{"jump_table", jump_table},     {"rst_table", rst_table},
                {"banked_helper", banked_helper}, {"bank_table", bank_table},
                {"jump_loop_vblank", jump_loop_vblank}, {"mbc5_8mib", mbc5_8mib}};
    for (const Out& o : outs)
        if (!o.make().write(dir + "/" + o.name + ".gb")) {
            std::fprintf(stderr, "coverage-cart-builder: cannot write %s/%s.gb\n", dir.c_str(), o.name);
            return 1;
        }
    return 0;
}
