// Runs a cartridge image file in a fresh context through gb_run_cycles, under
// a cycle bound, collecting what it reports: the serial byte stream; the text
// and status that newer test cartridges also leave at 0xA000 in cartridge RAM
// (signature DE B0 61 at 0xA001); and the text on screen, which these test
// cartridges keep in the background tile map as character codes (the only
// report of those whose header declares no cartridge RAM).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gb_context.h"

struct CartridgeRun {
    bool loaded = false;      // the file was read and a context created
    std::string error;        // why not, when not loaded
    std::string serial;       // every byte sent over the serial port
    bool memory_signature = false;
    uint8_t memory_status = 0xFF;  // 0xA000: 0x80 while running, then the result (0 passed)
    std::string memory_text;       // the zero-terminated text at 0xA004
    std::string screen_text;       // the 0x9800 tile map as text, one line per row
    uint64_t cycles = 0;           // base cycles run
    uint64_t frames = 0;           // frames finished
    bool passed = false;           // "Passed" on serial, memory status 0 after a finished run, or "Passed" on screen
    bool failed = false;           // "Failed" on serial, a non-zero final memory status, or "Failed" on screen

    // The text the cartridge reported (serial, else memory, else screen), for messages.
    const std::string& text() const {
        return !serial.empty() ? serial : !memory_text.empty() ? memory_text : screen_text;
    }
};

struct CartridgeRunOptions {
    uint32_t model = 0;            // 0 DMG, 1 CGB
    uint64_t max_cycles = 0;       // bound on base cycles
    bool with_audio = true;        // with the sound processor (some cartridges time with it)
};

// True when the machine core stores and returns work-RAM bytes through the
// bus and loads an image; cartridge runs are meaningless before that.
bool cartridge_machine_ready();

// Reads the whole file at `path`.
std::vector<uint8_t> read_cartridge_file(const std::string& path, std::string* error);

// Runs until a verdict or the bound. Each run owns its context.
CartridgeRun run_cartridge(const std::string& path, const CartridgeRunOptions& options);

// The report newer test cartridges leave in cartridge RAM, read from the RAM
// array so that the cartridge's RAM-enable state does not matter: 0xA000 the
// status (0x80 while running, then the result, 0 passed), 0xA001-0xA003 the
// signature DE B0 61, from 0xA004 a zero-terminated text.
struct CartridgeRamReport {
    bool signature = false;
    int status = -1;   // -1 without cartridge RAM
    std::string text;  // up to the first zero or the end of the RAM
};
CartridgeRamReport read_cartridge_ram_report(const GBContext* ctx);
// Signed and no longer running; cheap enough to ask after every frame.
bool cartridge_ram_report_finished(const GBContext* ctx);
