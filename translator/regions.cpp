// Regions: runs of discovered instructions emitted as one function, and the
// names of their functions.
#include <cstdio>

#include "translator.h"

namespace qtr {

std::vector<Region> g_regions;
std::map<Key, size_t> g_region_of;
std::map<Key, std::string> g_extra_entries;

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
// The bank part of a name: two digits, more for banks above 0xFF, so that
// names of images over 4 MiB stay distinct.
std::string bank_hex(unsigned bank) {
    char b[12];
    std::snprintf(b, sizeof b, "%02x", bank);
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
    return "func_" + bank_hex(bank) + "_" + hex4(addr);
}
std::string body_name(unsigned bank, uint16_t addr) {
    if (bank == 0) return "body_" + hex4(addr);
    return "body_" + bank_hex(bank) + "_" + hex4(addr);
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
    // So do transfer targets and return addresses inside a region: the
    // dispatchers name the entry of the very address that control enters at.
    for (const std::set<Key>* keys : {&g_targets, &g_after_call})
        for (const Key& k : *keys) {
            auto it = g_region_of.find(k);
            if (it == g_region_of.end() || g_regions[it->second].start == k.addr || g_extra_entries.count(k)) continue;
            g_extra_entries[k] = entry_name(k.bank, k.addr);
        }
}

}  // namespace qtr
