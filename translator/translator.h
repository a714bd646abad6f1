// Shared state and interfaces of the translator's stages: decoding
// (decode.cpp), discovery (discover.cpp), regions and names (regions.cpp),
// emission of one region (emit.cpp), output files (output.cpp) and the
// command line (main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qtr {

constexpr uint16_t kHramBase = 0xFF80;
// LD A,0xC1; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET
inline constexpr uint8_t kHramRoutine[10] = {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr size_t kRegionCap = 768;

// ---- decoding ----

extern std::vector<uint8_t> g_rom;
extern unsigned g_banks;

bool undefined_opcode(uint8_t op);
unsigned opcode_length(uint8_t op);
// The code space of one key: bank 0 holds 0000-3FFF and the HRAM routine,
// bank b >= 1 holds 4000-7FFF as bank b maps it.
bool code_byte(unsigned bank, uint32_t addr, uint8_t* out);
// End (exclusive) of the area an instruction at addr must lie in.
uint32_t area_end(uint32_t addr);

struct Insn {
    uint16_t addr = 0;
    uint8_t len = 0;
    uint8_t op = 0, b1 = 0, b2 = 0;
    uint16_t nn() const { return (uint16_t)(b1 | (b2 << 8)); }
    uint16_t next() const { return (uint16_t)(addr + len); }
};

bool decode(unsigned bank, uint32_t addr, Insn* in);
// No fall-through: JP nn, JR e, JP (HL), RET, RETI.
bool is_uncond_end(uint8_t op);
// Constant transfer target of a jump, call or restart, if any.
bool transfer_target(const Insn& in, uint16_t* t);
// 0 no store into the control area, 1 a constant address in it, 2 a
// run-time address to test.
int bank_store_kind(const Insn& in, unsigned bank);

// ---- discovery ----

struct Key {
    unsigned bank;
    uint16_t addr;
    bool operator<(const Key& o) const { return bank != o.bank ? bank < o.bank : addr < o.addr; }
    bool operator==(const Key& o) const { return bank == o.bank && addr == o.addr; }
};

extern std::map<Key, Insn> g_insns;
extern std::set<Key> g_targets;     // transfer targets
extern std::set<Key> g_after_call;  // return addresses

void discover(const std::vector<Key>& roots);

// ---- regions ----

struct Region {
    unsigned bank;
    uint16_t start;
    std::vector<uint16_t> addrs;  // in emission (fall-through) order
    unsigned file;
    std::string entry;  // the region's own entry name
};

extern std::vector<Region> g_regions;
extern std::map<Key, size_t> g_region_of;
extern std::map<Key, std::string> g_extra_entries;  // vector entries not at region starts

std::string hex4(unsigned v);
std::string hex2(unsigned v);
std::string bank_hex(unsigned bank);
std::string H(unsigned v);  // C literal
std::string vector_name(unsigned bank, uint16_t addr);
std::string entry_name(unsigned bank, uint16_t addr);
std::string body_name(unsigned bank, uint16_t addr);
unsigned file_of(unsigned bank, uint16_t addr);
void build_regions();

// ---- emission ----

// Writes the body function of region ridx to o; ext collects the entries of
// other files that it calls.
void emit_region(size_t ridx, std::ostringstream& o, std::set<std::string>& ext);

// ---- output files ----

bool emit_code_files(const std::string& dir);
bool emit_pages(const std::string& dir, std::vector<unsigned>* pages_out, uint16_t* hram_mask);
bool emit_program(const std::string& dir, const std::vector<unsigned>& pages, uint16_t hram_mask);

}  // namespace qtr
