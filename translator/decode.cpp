// Decoding: one instruction from the bytes of one key's code space. A
// decode depends only on its own bytes.
#include "translator.h"

namespace qtr {

std::vector<uint8_t> g_rom;
unsigned g_banks = 2;

bool undefined_opcode(uint8_t op) {
    switch (op) {
        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB:
        case 0xEC: case 0xED: case 0xF4: case 0xFC: case 0xFD: return true;
        default: return false;
    }
}

unsigned opcode_length(uint8_t op) {
    switch (op) {
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x08: case 0xC2: case 0xC3: case 0xCA: case 0xD2:
        case 0xDA: case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: case 0xEA: case 0xFA: return 3;
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x18:
        case 0x20: case 0x28: case 0x30: case 0x38: case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6:
        case 0xEE: case 0xF6: case 0xFE: case 0xE0: case 0xF0: case 0xE8: case 0xF8: case 0xCB: case 0x10:
            return 2;
        default: return 1;
    }
}

bool code_byte(unsigned bank, uint32_t addr, uint8_t* out) {
    if (addr >= kHramBase && addr < kHramBase + sizeof kHramRoutine) {
        if (bank != 0) return false;
        *out = kHramRoutine[addr - kHramBase];
        return true;
    }
    uint64_t off;
    if (addr < 0x4000) {
        if (bank != 0) return false;
        off = addr;
    } else if (addr < 0x8000) {
        if (bank == 0) return false;
        off = (uint64_t)bank * 0x4000 + (addr - 0x4000);
    } else {
        return false;
    }
    if (off >= g_rom.size()) return false;
    *out = g_rom[off];
    return true;
}

// End (exclusive) of the area an instruction at addr must lie in: never
// decode across 3FFF/4000, 7FFF/8000 or out of the HRAM routine.
uint32_t area_end(uint32_t addr) {
    if (addr < 0x4000) return 0x4000;
    if (addr < 0x8000) return 0x8000;
    return kHramBase + sizeof kHramRoutine;
}

bool decode(unsigned bank, uint32_t addr, Insn* in) {
    uint8_t op;
    if (!code_byte(bank, addr, &op)) return false;
    if (undefined_opcode(op)) return false;
    unsigned len = opcode_length(op);
    if (addr + len > area_end(addr)) return false;
    in->addr = (uint16_t)addr;
    in->op = op;
    in->len = (uint8_t)len;
    in->b1 = in->b2 = 0;
    if (len >= 2 && !code_byte(bank, addr + 1, &in->b1)) return false;
    if (len >= 3 && !code_byte(bank, addr + 2, &in->b2)) return false;
    return true;
}

bool is_uncond_end(uint8_t op) {
    // No fall-through: JP nn, JR e, JP (HL), RET, RETI.
    return op == 0xC3 || op == 0x18 || op == 0xE9 || op == 0xC9 || op == 0xD9;
}

bool transfer_target(const Insn& in, uint16_t* t) {
    uint8_t op = in.op;
    if (op == 0xC3 || op == 0xC2 || op == 0xCA || op == 0xD2 || op == 0xDA || op == 0xCD || op == 0xC4 ||
        op == 0xCC || op == 0xD4 || op == 0xDC) {
        *t = in.nn();
        return true;
    }
    if (op == 0x18 || op == 0x20 || op == 0x28 || op == 0x30 || op == 0x38) {
        *t = (uint16_t)(in.next() + (int8_t)in.b1);
        return true;
    }
    if ((op & 0xC7) == 0xC7) {
        *t = op & 0x38;
        return true;
    }
    return false;
}

// Stores whose address may lie in the cartridge's control area; after one the
// mapped banks may have changed, so the code must not fall through into
// bytes of the old bank. Returns 0 none, 1 constant address in range, 2 a
// run-time address (HL, BC, DE) to test.
int bank_store_kind(const Insn& in, unsigned bank) {
    uint8_t op = in.op;
    // Fixed-area code only needs to stop when 0000-3FFF itself may be
    // remapped (writes to 4000-7FFF under the bank-1 controller's mode).
    uint16_t lo = bank == 0 ? 0x4000 : 0x0000;
    if (op == 0xEA) return (in.nn() >= lo && in.nn() < 0x8000) ? 1 : 0;
    if (op == 0x08) return (in.nn() >= lo && in.nn() < 0x8000) || (uint16_t)(in.nn() + 1) < 0x8000 ? 1 : 0;
    if ((op >= 0x70 && op <= 0x77 && op != 0x76) || op == 0x36 || op == 0x02 || op == 0x12 || op == 0x22 ||
        op == 0x32)
        return 2;
    if (op == 0xCB && ((in.b1 & 7) == 6) && in.b1 >= 0x80) return 2;  // RES/SET b,(HL)
    if (op == 0xCB && ((in.b1 & 7) == 6) && in.b1 < 0x40) return 2;   // rotates on (HL)
    if (op == 0x34 || op == 0x35) return 2;
    return 0;
}

}  // namespace qtr
