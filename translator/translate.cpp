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
// Discovery: the restart and interrupt vectors and the entry point, every
// constant jump, call and restart target, both ways of every condition,
// return addresses, the instruction after HALT and STOP, and seeds
// ("%d:%04x" lines as written by --trace-entries). Fixed-area code that
// transfers into 4000-7FFF seeds the bank it just selected by a constant
// store, and, when it selected none, every switchable bank whose bytes at the
// target decode as plausible code. Such transfers still go through the
// dispatch loop at run time, which checks the mapped bank.
//
// Undefined opcodes are never translated: an instruction that is one is not
// decoded, so its address is not listed, control reaching it returns to the
// dispatch loop, and the interpreter handles it as it does every opcode.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../runtime/sha256.h"

namespace {

constexpr uint16_t kHramBase = 0xFF80;
// LD A,0xC1; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET
constexpr uint8_t kHramRoutine[10] = {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr size_t kRegionCap = 768;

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

// The code space of one key: bank 0 holds 0000-3FFF and the HRAM routine,
// bank b >= 1 holds 4000-7FFF as bank b maps it.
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

struct Insn {
    uint16_t addr = 0;
    uint8_t len = 0;
    uint8_t op = 0, b1 = 0, b2 = 0;
    uint16_t nn() const { return (uint16_t)(b1 | (b2 << 8)); }
    uint16_t next() const { return (uint16_t)(addr + len); }
};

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

// Constant transfer target of a jump, call or restart, if any.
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

struct Key {
    unsigned bank;
    uint16_t addr;
    bool operator<(const Key& o) const { return bank != o.bank ? bank < o.bank : addr < o.addr; }
    bool operator==(const Key& o) const { return bank == o.bank && addr == o.addr; }
};

std::map<Key, Insn> g_insns;
std::set<Key> g_targets;  // transfer targets (for the full-test rule)

// Decides whether speculative decoding at (bank, addr) looks like code: a
// short straight run without undefined opcodes or area overruns.
bool plausible(unsigned bank, uint16_t addr) {
    uint32_t a = addr;
    for (int i = 0; i < 12; i++) {
        Insn in;
        if (!decode(bank, a, &in)) return false;
        if (is_uncond_end(in.op)) return true;
        if (in.op == 0xFF && i == 0) return false;  // erased flash
        a = in.next();
    }
    return true;
}

void discover(const std::vector<Key>& roots) {
    struct Item {
        Key k;
        int known_a;     // constant in A along this path, -1 unknown
        int known_bank;  // bank selected by a constant store, -1 unknown
    };
    std::vector<Item> work;
    for (const Key& k : roots) work.push_back({k, -1, -1});
    std::set<Key> seen;
    std::set<uint16_t> speculated;
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        Key k = it.k;
        int a = it.known_a, sel = it.known_bank;
        while (true) {
            if (seen.count(k)) break;
            Insn in;
            if (!decode(k.bank, k.addr, &in)) break;
            seen.insert(k);
            g_insns[k] = in;
            uint8_t op = in.op;
            uint16_t t;
            if (transfer_target(in, &t)) {
                g_targets.insert({t < 0x4000 ? 0u : k.bank, t});
                if (t < 0x4000) {
                    work.push_back({{0, t}, -1, sel});
                } else if (t < 0x8000) {
                    if (k.bank != 0 && k.addr >= 0x4000 && k.addr < 0x8000) {
                        work.push_back({{k.bank, t}, -1, sel});
                    } else if (sel > 0 && (unsigned)sel < g_banks) {
                        work.push_back({{(unsigned)sel, t}, -1, sel});
                        g_targets.insert({(unsigned)sel, t});
                    } else if (!speculated.count(t)) {
                        speculated.insert(t);
                        for (unsigned b = 1; b < g_banks; b++)
                            if (plausible(b, t)) {
                                work.push_back({{b, t}, -1, (int)b});
                                g_targets.insert({b, t});
                            }
                    }
                }
            }
            // Track constants for the bank-selection hint.
            if (op == 0x3E) a = in.b1;
            else if (op == 0xAF) a = 0;
            else if (op == 0xEA && in.nn() >= 0x2000 && in.nn() < 0x4000 && a >= 0)
                sel = (a & 0x7F) ? (a & 0x7F) % (int)g_banks : 1;
            else if (op == 0xEA || op == 0xE0 || op == 0x02 || op == 0x12 || op == 0x77 || op == 0xFE ||
                     op == 0xB7 || op == 0xA7 || op == 0xBF || op == 0xF5 || op == 0xC5 || op == 0xD5 ||
                     op == 0xE5 || (op >= 0x40 && op < 0x78 && (op & 7) != 7))
                ;  // leaves A alone
            else
                a = -1;
            if (is_uncond_end(op)) break;
            if (in.next() >= area_end(k.addr) || (k.addr < 0x4000 && in.next() >= 0x4000)) break;
            if (op == 0xCD || op == 0xC4 || op == 0xCC || op == 0xD4 || op == 0xDC || (op & 0xC7) == 0xC7) {
                // The return address is reached later through the dispatch loop.
                a = -1;
            }
            k = {k.bank, in.next()};
        }
    }
}

// ---- regions ----

struct Region {
    unsigned bank;
    uint16_t start;
    std::vector<uint16_t> addrs;  // in emission (fall-through) order
    unsigned file;
    std::string entry;  // the region's own entry name
};

std::vector<Region> g_regions;
std::map<Key, size_t> g_region_of;
std::map<Key, std::string> g_extra_entries;  // vector entries not at region starts

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}
std::string H(unsigned v) {  // C literal
    char b[12];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

std::string vector_name(unsigned bank, uint16_t addr) {
    if (bank != 0) return "";
    switch (addr) {
        case 0x00: return "rst_00"; case 0x08: return "rst_08"; case 0x10: return "rst_10"; case 0x18: return "rst_18";
        case 0x20: return "rst_20"; case 0x28: return "rst_28"; case 0x30: return "rst_30"; case 0x38: return "rst_38";
        case 0x40: return "int_vblank"; case 0x48: return "int_lcd_stat"; case 0x50: return "int_timer";
        case 0x58: return "int_serial"; case 0x60: return "int_joypad"; case 0x100: return "gb_main";
        default: return "";
    }
}

std::string entry_name(unsigned bank, uint16_t addr) {
    std::string v = vector_name(bank, addr);
    if (!v.empty()) return v;
    if (bank == 0) return "func_" + hex4(addr);
    return "func_" + hex2(bank) + "_" + hex4(addr);
}
std::string body_name(unsigned bank, uint16_t addr) {
    if (bank == 0) return "body_" + hex4(addr);
    return "body_" + hex2(bank) + "_" + hex4(addr);
}

unsigned file_of(unsigned bank, uint16_t addr) {
    if (addr >= 0x8000) return g_banks * 4;
    return bank * 4 + ((addr >> 12) & 3);
}

void build_regions() {
    std::set<Key> assigned;
    for (auto& [k, in] : g_insns) {
        if (assigned.count(k)) continue;
        Region r;
        r.bank = k.bank;
        r.start = k.addr;
        r.file = file_of(k.bank, k.addr);
        Key cur = k;
        while (true) {
            assigned.insert(cur);
            r.addrs.push_back(cur.addr);
            const Insn& ci = g_insns[cur];
            if (is_uncond_end(ci.op) || ci.op == 0x76 || ci.op == 0x10 || bank_store_kind(ci, cur.bank) == 1) break;
            Key nk{cur.bank, ci.next()};
            if (!g_insns.count(nk) || assigned.count(nk) || file_of(nk.bank, nk.addr) != r.file ||
                r.addrs.size() >= kRegionCap)
                break;
            cur = nk;
        }
        r.entry = entry_name(r.bank, r.start);
        size_t idx = g_regions.size();
        for (uint16_t a : r.addrs) g_region_of[{r.bank, a}] = idx;
        g_regions.push_back(std::move(r));
    }
    // Vector addresses that are decoded inside a region get entries of their own.
    static const uint16_t vectors[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38,
                                       0x40, 0x48, 0x50, 0x58, 0x60, 0x100};
    for (uint16_t v : vectors) {
        Key k{0, v};
        auto it = g_region_of.find(k);
        if (it == g_region_of.end()) continue;
        if (g_regions[it->second].start != v) g_extra_entries[k] = vector_name(0, v);
    }
}

// ---- emission ----

const char* reg8(unsigned r) {
    static const char* n[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", "?", "ctx->a"};
    return n[r & 7];
}

std::string cond(unsigned cc) {
    switch (cc & 3) {
        case 0: return "!ctx->f_z";
        case 1: return "ctx->f_z";
        case 2: return "!ctx->f_c";
        default: return "ctx->f_c";
    }
}

struct Emitter {
    const Region& r;
    size_t ridx;
    std::ostringstream& o;
    std::set<std::string>& ext;  // entries of other files that this file calls

    // The function that holds (bank, addr) as seen from this region, or "".
    // Sets *same_region / *is_entry.
    std::string holder(unsigned bank, uint16_t addr, bool* same_region, bool* is_entry) {
        *same_region = false;
        *is_entry = false;
        auto it = g_region_of.find({bank, addr});
        if (it == g_region_of.end()) return "";
        const Region& t = g_regions[it->second];
        if (it->second == ridx) {
            *same_region = true;
            return "";
        }
        if (t.file == r.file) return body_name(t.bank, t.start);
        *is_entry = true;
        ext.insert(t.entry);
        return t.entry;
    }

    // Bank of a constant target as bound from this region, or -1: returns to
    // the dispatch loop.
    int bind_bank(uint16_t t) {
        if (t < 0x4000) return 0;
        if (t < 0x8000) return (r.bank != 0 && r.start >= 0x4000 && r.start < 0x8000) ? (int)r.bank : -1;
        return -1;  // RAM, HRAM, I/O: the dispatch loop decides
    }

    // Continuation after a taken transfer to t (pc already t).
    void cont(uint16_t t, bool uncond_jump, const char* ind) {
        auto own = g_region_of.find({r.bank, t});
        if (own != g_region_of.end() && own->second == ridx) {
            o << ind << "Q_ST; goto L_" << hex4(t) << ";\n";
            return;
        }
        int b = bind_bank(t);
        if (b < 0) { o << ind << "return;\n"; return; }
        bool same, entry;
        std::string f = holder((unsigned)b, t, &same, &entry);
        if (same) { o << ind << "Q_ST; goto L_" << hex4(t) << ";\n"; return; }
        if (f.empty()) { o << ind << "return;\n"; return; }
        if (uncond_jump && entry) {
            // The target's first instruction still runs when the jump's ticks
            // set `stopped`; a target that is itself an unconditional jump
            // tests fully, so that no cycle of such jumps can block.
            auto ti = g_insns.find({(unsigned)b, t});
            bool target_jumps = ti != g_insns.end() && (ti->second.op == 0xC3 || ti->second.op == 0x18);
            o << ind << (target_jumps ? "Q_ST" : "Q_SS") << "; return " << f << "(ctx);\n";
            return;
        }
        o << ind << "Q_ST; return " << f << "(ctx);\n";
    }

    // After an instruction that goes on at next; `follow` is the address that
    // is emitted right after this one in the region (fall-through), or -1.
    void nextc(const Insn& in, int follow, const char* ind) {
        uint16_t n = in.next();
        bool same, entry;
        if (n >= area_end(in.addr) || (in.addr < 0x4000 && n >= 0x4000)) {
            o << ind << "return;\n";
            return;
        }
        std::string f = holder(r.bank, n, &same, &entry);
        if (same) {
            o << ind << "Q_ST;";
            if (follow != (int)n) o << " goto L_" << hex4(n) << ";";
            o << "\n";
            return;
        }
        if (f.empty()) { o << ind << "return;\n"; return; }
        o << ind << "Q_ST; return " << f << "(ctx);\n";
    }

    void insn(const Insn& in, int follow) {
        const char* I = "    ";
        uint8_t op = in.op;
        std::string next = H(in.next());
        std::string setpc = std::string(I) + "ctx->pc = " + next + ";\n";
        auto reg_form = [&](const std::string& eff, unsigned t) {
            if (!eff.empty()) o << I << eff << "\n";
            o << setpc << I << "Q_T(" << t << ");\n";
        };
        auto access_read = [&](const std::string& addr, const std::string& use, unsigned t) {
            o << I << "Q_T(" << t - 1 << ");\n" << I << "{ uint8_t v = Quorlin_fast_read8(ctx, " << addr << "); " << use
              << " }\n" << I << "Q_T(1);\n" << setpc;
        };
        auto access_write = [&](const std::string& addr, const std::string& val, unsigned t) {
            o << I << "Q_T(" << t - 1 << ");\n" << I << "Quorlin_fast_write8(ctx, " << addr << ", " << val << ");\n"
              << I << "Q_T(1);\n" << setpc;
        };
        // Stores that may switch banks: do not fall through into old bytes.
        auto bank_guard = [&](const std::string& addr_expr) {
            int kind = bank_store_kind(in, r.bank);
            if (kind == 1) {
                o << I << "return;\n";
                return true;
            }
            if (kind == 2) {
                if (r.bank == 0 && r.start < 0x4000)
                    o << I << "{ uint16_t w = " << addr_expr << "; if (w >= 0x4000 && w < 0x8000) return; }\n";
                else
                    o << I << "if (" << addr_expr << " < 0x8000) return;\n";
            }
            return false;
        };
        static const char* op8[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8",
                                     "gb_and8", "gb_xor8", "gb_or8",  "gb_cp8"};
        static const char* cbop[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
        static const char* pair_get[4] = {"Q_BC", "Q_DE", "Q_HL", "ctx->sp"};
        static const char* pair_ptr[4] = {"(uint16_t*)&ctx->c", "(uint16_t*)&ctx->e", "(uint16_t*)&ctx->l",
                                          "&ctx->sp"};
        auto pair_set = [](unsigned p, const std::string& v) -> std::string {
            static const char* s[4] = {"Q_SETBC(", "Q_SETDE(", "Q_SETHL(", "ctx->sp = (uint16_t)("};
            return std::string(s[p]) + v + ");";
        };

        // Loads between registers and (HL).
        if (op >= 0x40 && op < 0x80 && op != 0x76) {
            unsigned d = (op >> 3) & 7, s = op & 7;
            if (s == 6) { access_read("Q_HL", std::string(reg8(d)) + " = v;", 8); nextc(in, follow, I); return; }
            if (d == 6) {
                std::string val = reg8(s);
                access_write("Q_HL", val, 8);
                bank_guard("Q_HL");
                nextc(in, follow, I);
                return;
            }
            if (op == 0x40) {
                reg_form("", 4);
                o << I << "if (tsrt_test_breakpoint_enabled == 1) ctx->stopped = 1;\n";
                nextc(in, follow, I);
                return;
            }
            reg_form(d == s ? "" : std::string(reg8(d)) + " = " + reg8(s) + ";", 4);
            nextc(in, follow, I);
            return;
        }
        if (op >= 0x80 && op < 0xC0) {
            unsigned s = op & 7;
            std::string f = op8[(op >> 3) & 7];
            if (s == 6) access_read("Q_HL", f + "(ctx, v);", 8);
            else reg_form(f + "(ctx, " + reg8(s) + ");", 4);
            nextc(in, follow, I);
            return;
        }
        if (op == 0xCB) {
            uint8_t cb = in.b1;
            unsigned r8 = cb & 7, b = (cb >> 3) & 7;
            if (r8 == 6) {
                if (cb >= 0x40 && cb < 0x80) {
                    o << I << "{ uint8_t v = tsrt_timed_bus_read8(ctx, Q_HL, 11); gb_bit(ctx, " << b << ", v); }\n"
                      << setpc;
                    nextc(in, follow, I);
                    return;
                }
                std::string mod;
                if (cb < 0x40) mod = std::string(cbop[b]) + "(ctx, v)";
                else if (cb < 0xC0) mod = "(uint8_t)(v & " + std::to_string((~(1u << b)) & 0xFF) + ")";
                else mod = "(uint8_t)(v | " + std::to_string(1u << b) + ")";
                o << I << "{ uint16_t w = Q_HL; uint8_t v = tsrt_timed_bus_read8(ctx, w, 11); gb_write8(ctx, w, " << mod
                  << "); }\n" << I << "Q_T(4);\n" << setpc;
                bank_guard("Q_HL");
                nextc(in, follow, I);
                return;
            }
            std::string R = reg8(r8);
            if (cb < 0x40) reg_form(R + " = " + cbop[b] + "(ctx, " + R + ");", 8);
            else if (cb < 0x80) reg_form("gb_bit(ctx, " + std::to_string(b) + ", " + R + ");", 8);
            else if (cb < 0xC0) reg_form(R + " = (uint8_t)(" + R + " & " + std::to_string((~(1u << b)) & 0xFF) + ");", 8);
            else reg_form(R + " = (uint8_t)(" + R + " | " + std::to_string(1u << b) + ");", 8);
            nextc(in, follow, I);
            return;
        }
        unsigned p = (op >> 4) & 3;
        switch (op) {
            case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
                reg_form(std::string(reg8((op >> 3) & 7)) + " = " + std::to_string(in.b1) + ";", 8);
                break;
            case 0x36:
                access_write("Q_HL", std::to_string(in.b1), 12);
                bank_guard("Q_HL");
                break;
            case 0x0A: access_read("Q_BC", "ctx->a = v;", 8); break;
            case 0x1A: access_read("Q_DE", "ctx->a = v;", 8); break;
            case 0x02: access_write("Q_BC", "ctx->a", 8); if (bank_guard("Q_BC")) return; break;
            case 0x12: access_write("Q_DE", "ctx->a", 8); if (bank_guard("Q_DE")) return; break;
            case 0xFA: access_read(H(in.nn()), "ctx->a = v;", 16); break;
            case 0xEA: access_write(H(in.nn()), "ctx->a", 16); if (bank_guard("")) return; break;
            case 0xF0: access_read(H(0xFF00 + in.b1), "ctx->a = v;", 12); break;
            case 0xE0: access_write(H(0xFF00 + in.b1), "ctx->a", 12); break;
            case 0xF2: access_read("(uint16_t)(0xFF00 + ctx->c)", "ctx->a = v;", 8); break;
            case 0xE2: access_write("(uint16_t)(0xFF00 + ctx->c)", "ctx->a", 8); break;
            case 0x2A: case 0x3A:
                o << I << "ctx->a = tsrt_timed_hl_read_auto(ctx, " << (op == 0x2A ? "1" : "-1") << ");\n" << setpc;
                break;
            case 0x22: case 0x32:
                // The guard looks at the address written, which is HL before the step.
                o << I << "{ uint16_t w = Q_HL; tsrt_timed_hl_write_auto(ctx, ctx->a, " << (op == 0x22 ? "1" : "-1")
                  << ");\n" << setpc;
                if (r.bank == 0 && r.start < 0x4000) o << I << "  if (w >= 0x4000 && w < 0x8000) return; }\n";
                else o << I << "  if (w < 0x8000) return; }\n";
                break;
            case 0x01: case 0x11: case 0x21: case 0x31:
                reg_form(pair_set(p, H(in.nn())), 12);
                break;
            case 0xF9: reg_form("ctx->sp = Q_HL;", 8); break;
            case 0x08:
                o << I << "gb_write16(ctx, " << H(in.nn()) << ", ctx->sp);\n" << setpc << I << "Q_T(20);\n";
                if (bank_guard("")) return;
                break;
            case 0xC5: case 0xD5: case 0xE5:
                o << I << "tsrt_timed_push16(ctx, " << pair_get[p] << ");\n" << setpc;
                break;
            case 0xF5:
                o << I << "gb_pack_flags(ctx);\n" << I
                  << "tsrt_timed_push16(ctx, (uint16_t)((ctx->f | (ctx->a << 8)) & 0xFFF0));\n" << setpc;
                break;
            case 0xC1: case 0xD1: case 0xE1:
                o << I << pair_set(p, "tsrt_timed_pop16(ctx)") << "\n" << setpc;
                break;
            case 0xF1:
                o << I << "{ uint16_t v = (uint16_t)(tsrt_timed_pop16(ctx) & 0xFFF0); ctx->f = (uint8_t)v; ctx->a = "
                          "(uint8_t)(v >> 8); ctx->f_z = (v >> 7) & 1; ctx->f_n = (v >> 6) & 1; ctx->f_h = (v >> 5) & "
                          "1; ctx->f_c = (v >> 4) & 1; }\n"
                  << setpc;
                break;
            case 0xF8: o << I << "tsrt_timed_ld_hl_sp_n(ctx, " << H(in.addr + 1) << ");\n" << setpc; break;
            case 0xE8: o << I << "tsrt_timed_add_sp(ctx, " << H(in.addr + 1) << ");\n" << setpc; break;
            case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
                reg_form(std::string(op8[(op >> 3) & 7]) + "(ctx, " + std::to_string(in.b1) + ");", 8);
                break;
            case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
                std::string R = reg8((op >> 3) & 7);
                reg_form(R + " = gb_inc8(ctx, " + R + ");", 4);
                break;
            }
            case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
                std::string R = reg8((op >> 3) & 7);
                reg_form(R + " = gb_dec8(ctx, " + R + ");", 4);
                break;
            }
            case 0x34: case 0x35:
                o << I << "{ uint16_t w = Q_HL; uint8_t v = tsrt_timed_bus_read8(ctx, w, 7); gb_write8(ctx, w, "
                  << (op == 0x34 ? "gb_inc8" : "gb_dec8") << "(ctx, v)); }\n" << I << "Q_T(4);\n" << setpc;
                bank_guard("Q_HL");
                break;
            case 0x27: reg_form("gb_daa(ctx);", 4); break;
            case 0x2F: reg_form("ctx->a = (uint8_t)~ctx->a; ctx->f_n = 1; ctx->f_h = 1;", 4); break;
            case 0x37: reg_form("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", 4); break;
            case 0x3F: reg_form("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = ctx->f_c ? 0 : 1;", 4); break;
            case 0x07: reg_form("gb_rlca(ctx);", 4); break;
            case 0x0F: reg_form("gb_rrca(ctx);", 4); break;
            case 0x17: reg_form("gb_rla(ctx);", 4); break;
            case 0x1F: reg_form("gb_rra(ctx);", 4); break;
            case 0x03: case 0x13: case 0x23: case 0x33:
                o << I << "tsrt_timed_inc16(ctx, " << pair_ptr[p] << ");\n" << setpc;
                break;
            case 0x0B: case 0x1B: case 0x2B: case 0x3B:
                o << I << "tsrt_timed_dec16(ctx, " << pair_ptr[p] << ");\n" << setpc;
                break;
            case 0x09: case 0x19: case 0x29: case 0x39:
                reg_form(std::string("gb_add16(ctx, ") + pair_get[p] + ");", 8);
                break;
            case 0x00: reg_form("", 4); break;
            case 0xF3: reg_form("ctx->ime = 0; ctx->ime_pending = 0;", 4); break;
            case 0xFB: reg_form("ctx->ime_pending = 1;", 4); break;
            case 0x76:
                o << I << "tsrt_execute_halt(ctx, " << next << ", 4);\n" << I << "return;\n";
                return;
            case 0x10:
                o << I << "ctx->pc = " << H(in.addr + 2) << ";\n" << I << "gb_stop(ctx);\n" << I << "Q_T(4);\n" << I
                  << "return;\n";
                return;
            // Transfers.
            case 0xC3:
                o << I << "tsrt_timed_jump(ctx, " << H(in.nn()) << ", 16);\n";
                cont(in.nn(), true, I);
                return;
            case 0xC2: case 0xCA: case 0xD2: case 0xDA:
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_jump(ctx, " << H(in.nn()) << ", 16);\n";
                cont(in.nn(), false, "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 12);\n";
                nextc(in, follow, I);
                return;
            case 0x18: {
                uint16_t t = (uint16_t)(in.next() + (int8_t)in.b1);
                o << I << "tsrt_timed_jump(ctx, " << H(t) << ", 12);\n";
                cont(t, true, I);
                return;
            }
            case 0x20: case 0x28: case 0x30: case 0x38: {
                uint16_t t = (uint16_t)(in.next() + (int8_t)in.b1);
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_jump(ctx, " << H(t) << ", 12);\n";
                cont(t, false, "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 8);\n";
                nextc(in, follow, I);
                return;
            }
            case 0xE9: o << I << "tsrt_timed_jump(ctx, Q_HL, 4);\n" << I << "return;\n"; return;
            case 0xCD:
                o << I << "tsrt_timed_call(ctx, " << H(in.nn()) << ", " << next << ");\n";
                cont(in.nn(), false, I);
                return;
            case 0xC4: case 0xCC: case 0xD4: case 0xDC:
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_call(ctx, " << H(in.nn()) << ", "
                  << next << ");\n";
                cont(in.nn(), false, "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 12);\n";
                nextc(in, follow, I);
                return;
            case 0xC9: o << I << "tsrt_timed_ret(ctx);\n" << I << "return;\n"; return;
            case 0xD9: o << I << "tsrt_timed_reti(ctx);\n" << I << "return;\n"; return;
            case 0xC0: case 0xC8: case 0xD0: case 0xD8:
                o << I << "if (" << cond(op >> 3) << ") { tsrt_timed_ret_cc(ctx); return; }\n" << I
                  << "tsrt_timed_jump(ctx, " << next << ", 8);\n";
                nextc(in, follow, I);
                return;
            case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
                o << I << "tsrt_timed_rst(ctx, " << H(op & 0x38) << ", " << next << ");\n";
                cont(op & 0x38, false, I);
                return;
            default:
                std::fprintf(stderr, "quorlin-translate: internal error: opcode %02X\n", op);
                std::exit(2);
        }
        nextc(in, follow, I);
    }

    void region() {
        std::string bn = body_name(r.bank, r.start);
        o << "static void " << bn << "(GBContext* ctx) {\n  switch (ctx->pc) {\n";
        for (size_t i = 1; i < r.addrs.size(); i++)
            o << "    case " << H(r.addrs[i]) << ": goto L_" << hex4(r.addrs[i]) << ";\n";
        o << "    default: break;\n  }\n";
        for (size_t i = 0; i < r.addrs.size(); i++) {
            const Insn& in = g_insns[{r.bank, r.addrs[i]}];
            o << "L_" << hex4(in.addr) << ":\n";
            int follow = i + 1 < r.addrs.size() ? r.addrs[i + 1] : -1;
            insn(in, follow);
        }
        o << "}\n";
    }
};

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.close();
    if (!f) {
        std::fprintf(stderr, "quorlin-translate: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

const char* kHeader =
    "// Generated by quorlin-translate from one cartridge image. Do not edit.\n"
    "#include \"quorlin_generated.h\"\n";

bool emit_code_files(const std::string& dir) {
    unsigned files = g_banks * 4 + 1;
    std::vector<std::vector<size_t>> by_file(files);
    for (size_t i = 0; i < g_regions.size(); i++) by_file[g_regions[i].file].push_back(i);
    for (unsigned fi = 0; fi < files; fi++) {
        std::ostringstream body;
        std::set<std::string> ext;
        for (size_t ri : by_file[fi]) {
            Emitter e{g_regions[ri], ri, body, ext};
            e.region();
        }
        std::ostringstream out;
        out << kHeader;
        for (size_t ri : by_file[fi])
            out << "static void " << body_name(g_regions[ri].bank, g_regions[ri].start) << "(GBContext* ctx);\n";
        out << "extern \"C\" {\n";
        for (const std::string& n : ext) out << "void " << n << "(GBContext* ctx);\n";
        for (size_t ri : by_file[fi]) out << "void " << g_regions[ri].entry << "(GBContext* ctx);\n";
        out << "}\n" << body.str();
        // Entries: a tail call of the region that holds their code.
        out << "extern \"C\" {\n";
        for (size_t ri : by_file[fi]) {
            const Region& r = g_regions[ri];
            out << "void " << r.entry << "(GBContext* ctx) { return " << body_name(r.bank, r.start) << "(ctx); }\n";
        }
        for (auto& [k, name] : g_extra_entries) {
            const Region& r = g_regions[g_region_of[k]];
            if (r.file != fi) continue;
            out << "void " << name << "(GBContext* ctx);\n";
            out << "void " << name << "(GBContext* ctx) { return " << body_name(r.bank, r.start) << "(ctx); }\n";
        }
        out << "}\n";
        char name[64];
        std::snprintf(name, sizeof name, "/quorlin_code_%03u.cpp", fi);
        if (!write_file(dir + name, out.str())) return false;
    }
    return true;
}

// Entry that a dispatcher calls for (bank, addr).
std::string dispatch_entry(const Key& k) {
    auto ex = g_extra_entries.find(k);
    if (ex != g_extra_entries.end()) return ex->second;
    return g_regions[g_region_of.at(k)].entry;
}

bool emit_pages(const std::string& dir, std::vector<unsigned>* pages_out, uint16_t* hram_mask) {
    std::map<unsigned, std::map<uint16_t, std::vector<unsigned>>> pages;  // page -> addr -> banks
    for (auto& [k, in] : g_insns) pages[k.addr >> 8][k.addr].push_back(k.bank);
    *hram_mask = 0;
    for (auto& [a, banks] : pages[0xFF])
        if (a >= kHramBase && a < kHramBase + 10) *hram_mask |= (uint16_t)(1u << (a - kHramBase));
    for (unsigned group = 0; group < 9; group++) {
        std::ostringstream out;
        out << kHeader;
        std::ostringstream defs;
        std::set<std::string> decl;
        for (unsigned page = group * 16; page < (group == 8 ? 0x100u : group * 16 + 16); page++) {
            if (group == 8 && page != 0xFF) continue;
            auto pit = pages.find(page);
            if (pit == pages.end() && page != 0xFF) continue;
            pages_out->push_back(page);
            defs << "void Quorlin_dispatch_" << hex2(page) << "(GBContext* ctx, uint16_t address, uint16_t bank) {\n"
                 << "  switch (address) {\n";
            if (pit != pages.end())
                for (auto& [a, banks] : pit->second) {
                    defs << "    case " << H(a) << ":\n      switch (bank) {\n";
                    for (unsigned b : banks) {
                        std::string e = dispatch_entry({b, a});
                        decl.insert(e);
                        defs << "        case " << b << ": return " << e << "(ctx);\n";
                    }
                    defs << "        default: tsrt_execute_dispatch_fallback(ctx, bank, address, 2, " << banks.size()
                         << "); return;\n      }\n";
                }
            defs << "    default: tsrt_execute_dispatch_fallback(ctx, bank, address, 1, 0); return;\n  }\n}\n";
        }
        out << "extern \"C\" {\n";
        for (const std::string& d : decl) out << "void " << d << "(GBContext* ctx);\n";
        out << defs.str() << "}\n";
        char name[64];
        std::snprintf(name, sizeof name, "/quorlin_pages_%u.cpp", group);
        if (!write_file(dir + name, out.str())) return false;
    }
    return true;
}

bool emit_program(const std::string& dir, const std::vector<unsigned>& pages, uint16_t hram_mask) {
    std::ostringstream out;
    out << "// Generated by quorlin-translate from one cartridge image. Do not edit.\n"
           "#include \"quorlin_program.h\"\n";
    out << "extern \"C\" {\n";
    for (unsigned p : pages) out << "void Quorlin_dispatch_" << hex2(p) << "(GBContext*, uint16_t, uint16_t);\n";
    out << "}\nstatic const QuorlinPageDispatcher kPages[256] = {\n";
    for (unsigned p = 0; p < 256; p++) {
        bool has = std::find(pages.begin(), pages.end(), p) != pages.end();
        out << "  " << (has ? "Quorlin_dispatch_" + hex2(p) : std::string("nullptr")) << ",\n";
    }
    out << "};\nstatic const QuorlinProgram kProgram = {\n  kPages,\n  {";
    for (int i = 0; i < 10; i++) out << (i ? ", " : "") << (unsigned)kHramRoutine[i];
    out << "},\n  " << hram_mask << ",\n  1,\n  " << g_rom.size() << "ull,\n  {";
    uint8_t d[32];
    tsrt_sha256(g_rom.data(), g_rom.size(), d);
    for (int i = 0; i < 32; i++) out << (i ? ", " : "") << (unsigned)d[i];
    out << "},\n};\nextern \"C\" const QuorlinProgram* Quorlin_program(void) { return &kProgram; }\n";
    return write_file(dir + "/quorlin_program.cpp", out.str());
}

bool read_seeds(const std::string& path, std::vector<Key>* roots) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "quorlin-translate: cannot open seeds file %s\n", path.c_str());
        return false;
    }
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
        if (addr >= 0x8000 || (addr >= 0x4000 && (bank == 0 || bank >= g_banks))) continue;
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
        std::ifstream f(image, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "quorlin-translate: cannot open %s\n", image.c_str());
            return 1;
        }
        g_rom.assign(std::istreambuf_iterator<char>(f), {});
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
