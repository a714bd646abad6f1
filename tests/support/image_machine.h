// A whole machine for tests that run a cartridge image frame by frame: a
// context from the default configuration with the model asked for, serial
// on and sound on or off, the image loaded with Quorlin_init, and the serial
// bytes and sound samples it sends collected here.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gb_context.h"
#include "run_loop.h"

// A machine on a cartridge that loops for ever, sound on, save identity
// "Quorlin": for tests of the loaders and writers that take a context.
struct LoopingMachine {
    std::vector<uint8_t> rom;
    GBContext* ctx = nullptr;
    LoopingMachine();
    ~LoopingMachine();
    LoopingMachine(const LoopingMachine&) = delete;
    LoopingMachine& operator=(const LoopingMachine&) = delete;
};

struct ImageMachine {
    GBContext* ctx = nullptr;
    std::string serial;                                // every byte sent over the serial port
    uint64_t sample_count = 0;                         // sound samples delivered
    std::vector<std::pair<int16_t, int16_t>> samples;  // the samples themselves, when kept
    bool keep_samples = false;

    // One machine at a time: the platform callbacks carry no pointer of
    // their own, so they reach the machine created last.
    ImageMachine(const std::vector<uint8_t>& rom, uint32_t model, bool audio);
    ~ImageMachine();
    ImageMachine(const ImageMachine&) = delete;
    ImageMachine& operator=(const ImageMachine&) = delete;

    // True once the context, the bus and the cartridge loader exist: the
    // image reads back through the bus and reset put PC at 0x100.
    bool image_loaded(const std::vector<uint8_t>& rom) const;

    // Runs whole frames; stops early when `until` returns true, or when the
    // machine does not advance.
    template <typename F>
    void run_frames(uint32_t frames, F until) {
        for (uint32_t f = 0; f < frames && !until(); ++f) {
            gb_reset_frame(ctx);
            for (int slice = 0; slice < 4 && !ctx->frame_done; ++slice) {
                const uint64_t before = ctx->total_cycles + ctx->cycles;
                gb_run_cycles(ctx, 70224);
                if (ctx->total_cycles + ctx->cycles == before) return;
            }
        }
    }
};
