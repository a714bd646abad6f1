// Discovery: which (bank, address) keys hold code.
#include "translator.h"

namespace qtr {

std::map<Key, Insn> g_insns;
std::set<Key> g_targets;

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

}  // namespace qtr
