// What one generated program knows about itself: its page dispatchers, the
// HRAM routine its HRAM dispatcher serves, and the identity of the image it
// was made from. The interpreter-only program has an empty record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gb_context.h"

typedef void (*QuorlinPageDispatcher)(GBContext* ctx, uint16_t address, uint16_t bank);

struct QuorlinProgram {
    // Indexed by the page (address >> 8); null where the page has no dispatcher.
    const QuorlinPageDispatcher* pages;
    // The ten bytes at FF80-FF89 that the HRAM dispatcher holds code for, and
    // the offsets from FF80 it lists (bit i for offset i); mask 0 disables the
    // OAM-DMA routine shortcut.
    uint8_t hram_image[10];
    uint16_t hram_offsets_mask;
    // 1 when made from one image: start-up refuses any other.
    uint8_t bound_to_image;
    uint64_t image_size;
    uint8_t image_sha256[32];
};

extern "C" const QuorlinProgram* Quorlin_program(void);
