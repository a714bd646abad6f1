// Discovery: which (bank, address) keys hold code.
//
// Three passes, repeated until nothing new turns up:
// - the walk: from the roots along fall-through and every constant jump,
//   call and restart target (both ways of each condition, the return address
//   of each call);
// - the site simulation: from a few instructions before each call, restart,
//   JP (HL) and bank-selecting transfer, the registers are followed as
//   constants, as bytes read from the image at constant addresses, and as
//   words read from a table whose base is known, through the callee, so that
//   jump tables (indexed into HL before JP (HL), inline after an RST or a
//   CALL to a dispatcher), banked calls (the bank stored to 2000-3FFF as a
//   constant, read inline, passed in a register or read from a table) and
//   the real return address after inline arguments become targets;
// - the sweep: runs of bytes that no instruction claims yet and that decode
//   as plausible code are decoded too.
// Every guess is safe: a decode depends only on its own bytes, and dispatch
// is keyed by (address, bank), so code that is never reached costs only
// size. Where a transfer from the fixed area into 4000-7FFF has no known
// bank, the target is taken in every bank where it decodes as plausible
// code.
#include <algorithm>
#include <unordered_map>

#include "translator.h"

namespace qtr {

std::map<Key, Insn> g_insns;
std::set<Key> g_targets;
std::set<Key> g_after_call;

namespace {

// Bounds: instructions of one site simulation, words of one table, NOPs in a
// row, and the instructions that the sweep may add per 16 KiB area and in
// all (so that the build of a large image stays bounded).
constexpr int kSimSteps = 64;
constexpr int kSimBack = 16;
constexpr int kTableMax = 256;
constexpr int kNopRun = 16;
constexpr size_t kSweepPerBank = 4096;
constexpr size_t kSweepTotal = 262144;

bool is_mbc5() { return g_rom.size() > 0x147 && g_rom[0x147] >= 0x19 && g_rom[0x147] <= 0x1E; }

// One abstract 8-bit value: unknown, a constant, or the low or high byte of
// a word read from the table at `v`.
enum Kind : uint8_t { U = 0, C = 1, TL = 2, TH = 3 };
struct Val {
    Kind k = U;
    uint16_t v = 0;
};
Val cnst(unsigned v) { return {C, (uint16_t)(v & 0xFF)}; }

enum { RB = 0, RC = 1, RD = 2, RE = 3, RH = 4, RL = 5, RA = 7 };

struct State {
    Val r[8];
    int base_hl = -1;  // HL = this table base + an unknown index
    int reads = 0;     // reads through the based HL so far
    int sel = -1;      // switchable bank selected by the last store, -1 unknown
    int sel_table = -1;  // ... or read from the table of banks here
    int sel_hi = 0;      // MBC5: bit 8 of the bank
    std::vector<std::pair<Val, Val>> stack;  // pushed pairs (high, low); empty: unknown below
};

bool pair_const(const State& s, int hi, int lo, uint16_t* v) {
    if (s.r[hi].k != C || s.r[lo].k != C) return false;
    *v = (uint16_t)(s.r[hi].v << 8 | s.r[lo].v);
    return true;
}
void set_pair(State& s, int hi, int lo, unsigned v) {
    s.r[hi] = cnst(v >> 8);
    s.r[lo] = cnst(v);
}
void clear_pair(State& s, int hi, int lo) { s.r[hi] = s.r[lo] = Val{}; }

// The byte of the image at a constant address as code in `bank` sees it
// after selecting `sel`.
bool rom_byte(unsigned bank, int sel, uint16_t addr, uint8_t* out) {
    if (addr < 0x4000) return code_byte(0, addr, out);
    if (addr >= 0x8000) return false;
    unsigned b = sel >= 1 ? (unsigned)sel : bank;
    if (b == 0) return false;
    return code_byte(b, addr, out);
}

// A store of v to the bank controller's area at addr.
void bank_store(State& s, uint16_t addr, Val v) {
    if (addr < 0x2000 || addr >= 0x4000) return;
    if (is_mbc5() && addr >= 0x3000) {
        if (v.k == C) {
            s.sel_hi = v.v & 1;
            if (s.sel >= 0) s.sel = (s.sel & 0xFF) | (s.sel_hi << 8);
        }
        return;
    }
    s.sel_table = -1;
    if (v.k == C) {
        unsigned b = is_mbc5() ? (v.v | (s.sel_hi << 8)) : v.v;
        b %= g_banks;
        s.sel = b == 0 && !is_mbc5() ? 1 : (int)b;
        if (s.sel == 0) s.sel = -1;
    } else {
        s.sel = -1;
        if (v.k == TL || v.k == TH) s.sel_table = v.v;
    }
}

Val read_at(State& s, unsigned bank, int hi, int lo) {
    uint16_t a;
    if (pair_const(s, hi, lo, &a)) {
        uint8_t b;
        if (rom_byte(bank, s.sel, a, &b)) return cnst(b);
        return {};
    }
    if (hi == RH && s.base_hl >= 0) {
        s.reads++;
        if (s.reads == 1) return {TL, (uint16_t)s.base_hl};
        if (s.reads == 2) return {TH, (uint16_t)s.base_hl};
    }
    return {};
}

void inc_pair(State& s, int hi, int lo, int d) {
    uint16_t v;
    if (pair_const(s, hi, lo, &v)) set_pair(s, hi, lo, (uint16_t)(v + d));
    else if (!(hi == RH && s.base_hl >= 0)) clear_pair(s, hi, lo);
}

// Follows one instruction's effect on the registers. Anything not modelled
// becomes unknown: the state only guides guesses.
void step(State& s, const Insn& in, unsigned bank) {
    uint8_t op = in.op;
    uint16_t hl_before = 0;
    bool hl_was = pair_const(s, RH, RL, &hl_before);
    bool fresh_hl = false;  // HL got a value unrelated to what it held
    static const int ph[4] = {RB, RD, RH, -1}, pl[4] = {RC, RE, RL, -1};
    unsigned p = (op >> 4) & 3;
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        unsigned d = (op >> 3) & 7, sr = op & 7;
        if (d == 6) {
            uint16_t a;
            if (pair_const(s, RH, RL, &a)) bank_store(s, a, s.r[sr]);
        } else if (sr == 6) {
            s.r[d] = read_at(s, bank, RH, RL);
            if (d == RH || d == RL) fresh_hl = true;
        } else {
            s.r[d] = s.r[sr];
            if ((d == RH || d == RL) && s.r[sr].k >= TL) fresh_hl = true;
        }
    } else if (op >= 0x80 && op < 0xC0) {
        unsigned sr = op & 7, f = (op >> 3) & 7;
        Val src = sr == 6 ? read_at(s, bank, RH, RL) : s.r[sr];
        Val& a = s.r[RA];
        if (f == 7) {
        } else if (f == 5 && sr == 7) {
            a = cnst(0);
        } else if (a.k == C && src.k == C && (f == 0 || f == 2 || f == 4 || f == 5 || f == 6)) {
            unsigned x = a.v, y = src.v;
            a = cnst(f == 0 ? x + y : f == 2 ? x - y : f == 4 ? (x & y) : f == 5 ? (x ^ y) : (x | y));
        } else {
            a = {};
        }
    } else {
        switch (op) {
            case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
                s.r[(op >> 3) & 7] = cnst(in.b1);
                if (op == 0x26 || op == 0x2E) fresh_hl = true;
                break;
            case 0x01: case 0x11: case 0x21:
                set_pair(s, ph[p], pl[p], in.nn());
                break;
            case 0x31: case 0xF9: s.stack.clear(); break;
            case 0x0A: s.r[RA] = read_at(s, bank, RB, RC); break;
            case 0x1A: s.r[RA] = read_at(s, bank, RD, RE); break;
            case 0x2A: case 0x3A:
                s.r[RA] = read_at(s, bank, RH, RL);
                inc_pair(s, RH, RL, op == 0x2A ? 1 : -1);
                break;
            case 0xFA: {
                uint8_t b;
                s.r[RA] = in.nn() < 0x8000 && rom_byte(bank, s.sel, in.nn(), &b) ? cnst(b) : Val{};
                break;
            }
            case 0xEA: bank_store(s, in.nn(), s.r[RA]); break;
            case 0x02: case 0x12: {
                uint16_t a;
                if (pair_const(s, ph[p], pl[p], &a)) bank_store(s, a, s.r[RA]);
                break;
            }
            case 0x22: case 0x32: {
                uint16_t a;
                if (pair_const(s, RH, RL, &a)) bank_store(s, a, s.r[RA]);
                inc_pair(s, RH, RL, op == 0x22 ? 1 : -1);
                break;
            }
            case 0x36: {
                uint16_t a;
                if (pair_const(s, RH, RL, &a)) bank_store(s, a, cnst(in.b1));
                break;
            }
            case 0x03: case 0x13: case 0x23: inc_pair(s, ph[p], pl[p], 1); break;
            case 0x0B: case 0x1B: case 0x2B: inc_pair(s, ph[p], pl[p], -1); break;
            case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
            case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
                Val& r = s.r[(op >> 3) & 7];
                r = r.k == C ? cnst(r.v + ((op & 1) ? -1 : 1)) : Val{};
                break;
            }
            case 0x09: case 0x19: case 0x29: case 0x39: {
                uint16_t o;
                if (hl_was && p < 3 && pair_const(s, ph[p], pl[p], &o)) set_pair(s, RH, RL, (uint16_t)(hl_before + o));
                else clear_pair(s, RH, RL);
                break;
            }
            case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
                int hi = op == 0xF1 ? RA : ph[p], lo = op == 0xF1 ? -1 : pl[p];
                if (!s.stack.empty()) {
                    s.r[hi] = s.stack.back().first;
                    if (lo >= 0) s.r[lo] = s.stack.back().second;
                    s.stack.pop_back();
                } else {
                    s.r[hi] = Val{};
                    if (lo >= 0) s.r[lo] = Val{};
                }
                if (op == 0xE1) fresh_hl = true;
                break;
            }
            case 0xC5: case 0xD5: case 0xE5: s.stack.push_back({s.r[ph[p]], s.r[pl[p]]}); break;
            case 0xF5: s.stack.push_back({s.r[RA], Val{}}); break;
            case 0xF8: clear_pair(s, RH, RL); fresh_hl = true; break;
            case 0xCB: {
                uint8_t cb = in.b1;
                if ((cb & 7) != 6 && !(cb >= 0x40 && cb < 0x80)) s.r[cb & 7] = Val{};
                break;
            }
            case 0x00: case 0x10: case 0x76: case 0xF3: case 0xFB: case 0x08: case 0xE8: case 0x37:
            case 0x3F: case 0xFE: case 0x34: case 0x35: case 0xE0: case 0xE2:
                break;
            case 0xF0: case 0xF2: case 0x07: case 0x0F: case 0x17: case 0x1F: case 0x27: case 0x2F:
                s.r[RA] = Val{};
                break;
            case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: {
                Val& a = s.r[RA];
                unsigned f = (op >> 3) & 7;
                if (a.k == C && (f == 0 || f == 2 || f == 4 || f == 5 || f == 6)) {
                    unsigned x = a.v, y = in.b1;
                    a = cnst(f == 0 ? x + y : f == 2 ? x - y : f == 4 ? (x & y) : f == 5 ? (x ^ y) : (x | y));
                } else {
                    a = {};
                }
                break;
            }
            default:
                // Transfers are followed by the caller; their register
                // effects (none but SP) need nothing here.
                break;
        }
    }
    uint16_t now;
    if (pair_const(s, RH, RL, &now)) {
        s.base_hl = -1;
    } else if (hl_was && !fresh_hl) {
        // HL left a constant by arithmetic: a base plus an index.
        s.base_hl = hl_before;
        s.reads = 0;
    } else if (fresh_hl && s.r[RH].k < TL) {
        s.base_hl = -1;
    }
}

bool calls(uint8_t op) { return op == 0xCD || op == 0xC4 || op == 0xCC || op == 0xD4 || op == 0xDC || (op & 0xC7) == 0xC7; }

// Whether a straight run from (bank, addr) looks like code: every
// instruction decodes inside its area, there is no undefined opcode and no
// RST 38 (erased flash), and it ends in an unconditional transfer or joins
// decoded code within a few dozen instructions (a target may also just run
// on that long). `strict` (the sweep) also refuses zero runs, STOP with a
// non-zero operand and very short runs.
bool plausible_run(unsigned bank, uint16_t addr, bool strict, uint32_t* end = nullptr) {
    uint32_t a = addr;
    int zeros = 0;
    for (int i = 0; i < 48; i++) {
        if (i > 0 && g_insns.count({bank, (uint16_t)a})) {
            if (end) *end = a;
            return !strict || i >= 2;
        }
        Insn in;
        if (!decode(bank, a, &in)) return false;
        if (in.op == 0xFF) return false;
        if (strict) {
            zeros = in.op == 0x00 ? zeros + 1 : 0;
            if (zeros > 3) return false;
            if (in.op == 0x10 && in.b1 != 0) return false;
        }
        if (is_uncond_end(in.op)) {
            if (end) *end = in.next();
            return !strict || i >= 2;
        }
        a = in.next();
        if (a >= area_end(in.addr)) return false;
    }
    // A long clean run: code with calls and branches, for a target; the sweep
    // wants an end.
    return !strict;
}

struct Discovery {
    struct Item {
        Key k;
        State s;
    };
    std::vector<Item> work;
    std::set<Key> seen;
    std::unordered_map<uint64_t, Key> pred;  // fall-through predecessor
    std::set<uint16_t> speculated;             // fixed-area targets tried in every bank
    std::vector<Key> sites;                    // calls, restarts, JP (HL), banked transfers
    size_t sites_done = 0;

    static uint64_t id(const Key& k) { return (uint64_t)k.bank << 16 | k.addr; }

    void add(const Key& k, const State& s) {
        if (!seen.count(k)) work.push_back({k, s});
    }
    void add_target(const Key& k, const State& s) {
        g_targets.insert(k);
        add(k, s);
    }

    // A transfer to t from code of `bank`, with the selection known in s.
    void transfer(unsigned bank, uint16_t t, const State& s) {
        State n = s;
        if (t < 0x4000) {
            add_target({0, t}, n);
        } else if (t < 0x8000) {
            if (bank != 0) {
                add_target({bank, t}, n);
            } else if (s.sel >= 1 && (unsigned)s.sel < g_banks) {
                add_target({(unsigned)s.sel, t}, n);
            } else if (s.sel_table >= 0) {
                bool any = false;
                for (int i = 0; i < 64; i++) {
                    uint8_t b;
                    if (!rom_byte(bank, -1, (uint16_t)(s.sel_table + i), &b) || b == 0 || b >= g_banks) break;
                    if (plausible_run(b, t, false)) {
                        add_target({b, t}, n);
                        any = true;
                    }
                }
                if (!any) all_banks(t, n);
            } else {
                all_banks(t, n);
            }
        }
    }
    void all_banks(uint16_t t, const State& s) {
        if (!speculated.insert(t).second) return;
        for (unsigned b = 1; b < g_banks; b++)
            if (plausible_run(b, t, false)) add_target({b, t}, s);
    }

    void walk() {
        while (!work.empty()) {
            Item it = std::move(work.back());
            work.pop_back();
            Key k = it.k;
            State s = std::move(it.s);
            int nops = 0;
            for (bool first = true;; first = false) {
                if (seen.count(k)) break;
                Insn in;
                if (!decode(k.bank, k.addr, &in)) break;
                // Erased flash (FF FF) and long zero runs reached by falling
                // through are no code; a transfer target always is decoded.
                uint8_t after;
                if (!first && in.op == 0xFF && code_byte(k.bank, k.addr + 1u, &after) && after == 0xFF) break;
                nops = in.op == 0x00 ? nops + 1 : 0;
                if (nops > kNopRun && !first) break;
                seen.insert(k);
                g_insns[k] = in;
                uint8_t op = in.op;
                step(s, in, k.bank);
                uint16_t t;
                if (transfer_target(in, &t)) {
                    State n = s;
                    if (calls(op)) n.stack.push_back({cnst(in.next() >> 8), cnst(in.next())});
                    transfer(k.bank, t, n);
                    if (calls(op) || (k.bank == 0 && t >= 0x4000 && t < 0x8000)) sites.push_back(k);
                }
                if (op == 0xE9) sites.push_back(k);
                if (is_uncond_end(op)) break;
                if (in.next() >= area_end(k.addr) || (k.addr < 0x4000 && in.next() >= 0x4000)) break;
                Key nk{k.bank, in.next()};
                if (calls(op)) {
                    // Reached later through the dispatch loop: nothing known.
                    g_after_call.insert(nk);
                    s = State{};
                }
                pred.emplace(id(nk), k);
                k = nk;
            }
        }
    }

    // Words of the table at base (read as code of `bank` sees it) that look
    // like code addresses become targets.
    void table(unsigned bank, uint16_t base, const State& s) {
        for (int i = 0; i < kTableMax; i++) {
            uint8_t lo, hi;
            uint16_t a = (uint16_t)(base + 2 * i);
            if (!rom_byte(bank, s.sel, a, &lo) || !rom_byte(bank, s.sel, (uint16_t)(a + 1), &hi)) return;
            uint16_t w = (uint16_t)(lo | hi << 8);
            if (w >= 0x8000) return;
            unsigned tb = w < 0x4000 ? 0 : bank != 0 ? bank : s.sel >= 1 ? (unsigned)s.sel : 0;
            if (w >= 0x4000 && tb == 0) {
                bool any = false;
                for (unsigned b = 1; b < g_banks && !any; b++) any = plausible_run(b, w, false);
                if (!any) return;
                transfer(0, w, State{});
                continue;
            }
            if (!plausible_run(tb, w, false)) return;
            add_target({tb, w}, State{});
        }
    }

    // Return addresses left on the simulated stack when the callee leaves
    // (after inline arguments the real one lies past them).
    void returns(unsigned bank, const State& s) {
        for (const auto& [h, l] : s.stack) {
            if (h.k != C || l.k != C) continue;
            uint16_t r = (uint16_t)(h.v << 8 | l.v);
            if (r >= 0x8000) continue;
            unsigned rb = r < 0x4000 ? 0 : bank;
            if (rb == 0 && r >= 0x4000) continue;
            if (plausible_run(rb, r, false)) {
                g_after_call.insert({rb, r});
                add({rb, r}, State{});
            }
        }
    }

    // Follows the registers from a few instructions before the site through
    // the site and on into what it calls.
    void simulate(const Key& site) {
        std::vector<Key> chain{site};
        for (int i = 0; i < kSimBack; i++) {
            auto p = pred.find(id(chain.back()));
            if (p == pred.end()) break;
            chain.push_back(p->second);
        }
        std::reverse(chain.begin(), chain.end());
        State s;
        for (size_t i = 0; i + 1 < chain.size(); i++) {
            const Insn& in = g_insns[chain[i]];
            step(s, in, chain[i].bank);
            if (calls(in.op)) s = State{};  // what the callee left is unknown
        }
        Key k = site;
        unsigned depth_calls = 0;
        for (int n = 0; n < kSimSteps; n++) {
            Insn in;
            auto f = g_insns.find(k);
            if (f != g_insns.end()) in = f->second;
            else if (!decode(k.bank, k.addr, &in)) return;
            uint8_t op = in.op;
            step(s, in, k.bank);
            uint16_t t;
            if (op == 0xE9) {
                uint16_t hl;
                if (pair_const(s, RH, RL, &hl)) {
                    transfer(k.bank, hl, s);
                } else if (s.r[RH].k == TH && s.r[RL].k == TL && s.r[RH].v == s.r[RL].v) {
                    table(s.r[RH].v < 0x4000 ? 0 : k.bank, s.r[RH].v, s);
                } else if (s.base_hl >= 0) {
                    // A table of jump instructions indexed into HL.
                    for (int i = 0; i < kTableMax; i++) {
                        uint16_t a = (uint16_t)(s.base_hl + 3 * i);
                        uint8_t b;
                        unsigned tb = a < 0x4000 ? 0 : k.bank;
                        if (!code_byte(tb, a, &b) || b != 0xC3) break;
                        add_target({tb, a}, State{});
                    }
                }
                returns(k.bank, s);
                return;
            }
            if (op == 0xC9 || op == 0xD9) {
                returns(k.bank, s);
                return;
            }
            if (transfer_target(in, &t)) {
                bool is_call = calls(op);
                bool cond = op != 0xC3 && op != 0x18 && op != 0xCD && (op & 0xC7) != 0xC7;
                if (cond) {
                    // Go on along the fall-through path.
                } else {
                    if (is_call) {
                        s.stack.push_back({cnst(in.next() >> 8), cnst(in.next())});
                        if (++depth_calls > 4) return;
                    }
                    unsigned tb = t < 0x4000 ? 0 : k.bank != 0 ? k.bank : s.sel >= 1 ? (unsigned)s.sel : 0;
                    if (k.bank == 0 && t >= 0x4000 && t < 0x8000) transfer(0, t, s);
                    if (t >= 0x8000 || (t >= 0x4000 && tb == 0)) return;
                    k = {tb, t};
                    continue;
                }
            }
            if (in.next() >= area_end(k.addr) || (k.addr < 0x4000 && in.next() >= 0x4000)) return;
            k = {k.bank, in.next()};
        }
    }

    void simulate_new_sites() {
        while (sites_done < sites.size()) simulate(sites[sites_done++]);
    }

    // Unclaimed bytes of every area that decode as plausible code; `budget`
    // bounds the instructions that each area may add.
    bool sweep(std::vector<size_t>& budgets) {
        bool added = false;
        for (unsigned bank = 0; bank < g_banks; bank++) {
            size_t* budget = &budgets[bank];
            uint32_t lo = bank == 0 ? 0 : 0x4000, hi = bank == 0 ? 0x4000 : 0x8000;
            if ((uint64_t)bank * 0x4000 >= g_rom.size()) break;
            std::vector<uint8_t> claimed(hi - lo, 0);
            for (auto it = g_insns.lower_bound({bank, (uint16_t)lo}); it != g_insns.end() && it->first.bank == bank;
                 ++it) {
                if (it->first.addr < lo || it->first.addr >= hi) continue;
                for (unsigned i = 0; i < it->second.len && it->first.addr + i < hi; i++)
                    claimed[it->first.addr + i - lo] = 1;
            }
            uint32_t a = lo;
            while (a < hi) {
                if (claimed[a - lo]) {
                    a++;
                    continue;
                }
                uint32_t end = 0;
                if (*budget > 0 && plausible_run(bank, (uint16_t)a, true, &end)) {
                    add({bank, (uint16_t)a}, State{});
                    size_t before = g_insns.size();
                    walk();
                    size_t got = g_insns.size() - before;
                    *budget = got >= *budget ? 0 : *budget - got;
                    added = true;
                    a = std::max(end, a + 1);
                    // What the walk decoded just ahead is claimed too.
                    for (auto it = g_insns.lower_bound({bank, (uint16_t)a});
                         it != g_insns.end() && it->first.bank == bank && it->first.addr < std::min(hi, a + 256); ++it)
                        for (unsigned i = 0; i < it->second.len && it->first.addr + i < hi; i++)
                            claimed[it->first.addr + i - lo] = 1;
                } else {
                    a++;
                }
            }
        }
        return added;
    }
};

}  // namespace

void discover(const std::vector<Key>& roots) {
    Discovery d;
    for (const Key& k : roots) d.add(k, State{});
    std::vector<size_t> budgets(g_banks, std::min(kSweepPerBank, kSweepTotal / g_banks));
    for (int round = 0; round < 4; round++) {
        // Walk and simulate until the sites give nothing new.
        do {
            d.walk();
            d.simulate_new_sites();
        } while (!d.work.empty());
        if (!d.sweep(budgets)) break;
        d.simulate_new_sites();
    }
    d.walk();
}

}  // namespace qtr
