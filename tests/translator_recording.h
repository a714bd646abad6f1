// Test-only recording of what a guest instruction does: every tick (with the
// pc seen during it), every bus access with its T offset, and every dispatch
// fallback. The bus, gb_tick and the fallback are wrapped at link time for
// the test executable; while recording is off the wrappers only forward.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gb_context.h"
#include "quorlin_program.h"

struct QEvent {
    enum Kind { Tick, Read, Write } kind;
    uint32_t t;      // T-cycles ticked before the event
    uint16_t addr;   // the pc during a tick, else the address
    uint32_t value;  // the tick's cycles, else the byte
};

struct QFallback {
    uint16_t bank, address;
    uint32_t reason;
    uint16_t variants;
    bool operator==(const QFallback&) const = default;
};

struct QRecorder {
    bool on = false;
    // While on, the bus is this flat memory (writes below 0x8000 are recorded
    // but change nothing) and fallbacks are recorded, not run.
    uint8_t mem[0x10000] = {};
    uint32_t t = 0;
    std::vector<QEvent> events;
    std::vector<QFallback> fallbacks;
    void start();
    void stop() { on = false; }
};
extern QRecorder g_qrec;

// The program record that gb_dispatch sees; nullptr: the interpreter-only one.
void quorlin_test_use_program(const QuorlinProgram* program);
extern "C" const QuorlinProgram* Quorlin_program_testcart(void);

// The translator tests' own cartridge as loaded in the recorder's memory
// (bank 0 at 0000-3FFF, the given bank at 4000-7FFF); false when unreadable.
bool quorlin_load_testcart(unsigned bank);
std::vector<uint8_t> quorlin_read_file(const std::string& path);
