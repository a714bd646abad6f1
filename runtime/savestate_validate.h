// Range checks on a savestate's restored values that the machine uses as
// indexes or counts, made before anything of the context changes.
#pragma once
#include <cstddef>
#include "savestate.h"

extern "C" {
// True when every checked value is in range; otherwise writes which one to `why`.
// `ppu_raw` and `apu_raw` are the raw records of the file, or null when absent.
bool tsrt_savestate_validate(const GBContext* ctx, const GBCoreState* core, const void* ppu_raw,
                             const void* apu_raw, char* why, size_t why_size);
}
