// Shared between the picture processor's timing and its pixel pipeline.
#pragma once
#include "ppu.h"

// The background counts as enabled on native CGB, elsewhere while LCDC bit 0 is set.
inline bool ppu_background_enabled(const GBPpu* p, const GBContext* ctx) {
    return gb_is_native_cgb(ctx) || (p->lcdc & 0x01);
}

// One pixel step of mode 3 (window start, sprite fetch penalties, or one
// pixel). Returns true when column 159 has been drawn, which ends mode 3.
bool ppu_pixel_step(GBPpu* p, GBContext* ctx);

// `count` pixels from `pixel_x` on, across tile rows (each fetched as the
// fetcher would) with the selected sprites over them: the same pixels as
// the pixel steps it stands for, given that no sprite fetch and no window
// start falls inside the run. The caller advances the counters.
void ppu_render_run(GBPpu* p, GBContext* ctx, uint32_t count);
