// Picture processor: reset, register ports, palette data ports, the line and
// frame state machine with its STAT interrupt line, and the VBlank colour
// conversion. The pixel work of mode 3 lives in ppu_render.cpp.
#include "ppu.h"
#include <emmintrin.h>
#include <cstring>
#include "dma.h"
#include "ppu_internal.h"
#include "ppu_trace.h"
#include "trace.h"

extern "C" {
uint8_t tsrt_rgb_framebuffer_enabled = 1;
}

namespace {

constexpr uint16_t kDmgBaseColor = 0x67DC;
constexpr uint32_t kDmgResetArgb = 0xFFE0F8D0;  // fixed start-up picture, not a conversion

inline void write_stat_copies(GBPpu* p, GBContext* ctx) {
    if (ctx && ctx->io) {
        ctx->io[0x41] = p->stat;
        ctx->io[0x44] = p->ly;
    }
}

inline void rebuild_stat(GBPpu* p, GBContext* ctx) {
    p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->visible_mode & 3) | (p->ly == p->lyc ? 0x04 : 0));
    write_stat_copies(p, ctx);
}

inline void request_if(GBContext* ctx, uint8_t bit) {
    if (ctx && ctx->io) ctx->io[0x0F] |= bit;
}

// The STAT interrupt line from its four sources; a rising line requests the
// interrupt. The traced form is kept out of line, off the common path.
__attribute__((noinline, cold)) void stat_line_traced(GBPpu* p, GBContext* ctx, const char* reason, uint8_t sources,
                                                      uint8_t enables, uint8_t active) {
    tsrt_log_stat_irq_check(ctx, reason, p->ly, static_cast<uint8_t>(p->mode), p->stat, sources, enables, active,
                            p->stat_irq_state, active ? 1 : 0);
    if (active && p->stat_irq_state == 0 && ctx->io) {
        const uint8_t before = ctx->io[0x0F];
        ctx->io[0x0F] = before | 0x02;
        tsrt_log_stat_irq_request(ctx, reason, p->ly, static_cast<uint8_t>(p->mode), p->stat, active, before,
                                  ctx->io[0x0F]);
    }
    p->stat_irq_state = active ? 1 : 0;
}

inline void stat_line(GBPpu* p, GBContext* ctx, const char* reason) {
    // With every source disabled the line stays low (the common case).
    if (!(p->stat & 0x78) && !(ctx && ctx->ppu_trace_file)) {
        p->stat_irq_state = 0;
        return;
    }
    uint8_t sources = p->irq_mode < 3 ? static_cast<uint8_t>(1u << p->irq_mode) : 0;
    if (p->dmg_vblank_oam_irq) sources |= 0x04;
    if (p->stat & 0x04) sources |= 0x08;
    const uint8_t enables = (p->stat >> 3) & 0x0F;
    const uint8_t active = sources & enables;
    if (ctx && ctx->ppu_trace_file) {
        stat_line_traced(p, ctx, reason, sources, enables, active);
        return;
    }
    if (active && p->stat_irq_state == 0 && ctx && ctx->io) ctx->io[0x0F] |= 0x02;
    p->stat_irq_state = active ? 1 : 0;
}

// Moves mode_cycles toward target by at most the remaining dots; true when
// the target is reached (its event is then due).
inline bool advance_to(GBPpu* p, uint32_t& dots, uint32_t target) {
    if (p->mode_cycles >= target) return true;
    uint32_t need = target - p->mode_cycles;
    if (dots < need) {
        p->mode_cycles += dots;
        dots = 0;
        return false;
    }
    p->mode_cycles = target;
    dots -= need;
    return true;
}

void clear_line_machinery(GBPpu* p) {
    p->ly = 0;
    p->line_counter = 0;
    p->mode = 0;
    p->visible_mode = 0;
    p->irq_mode = 0;
    p->lcd_startup_state = 0;
    p->mode_cycles = 0;
    p->mode3_dots = 172;
    p->hblank_dots = 204;
    p->window_line = 0;
    p->window_triggered = 0;
    p->window_y_latch = 0;
    p->window_active = 0;
    p->window_used_on_line = 0;
    p->frame_ready = 0;
}

// The conversion rule of ppu_rgb555_to_argb, eight pixels at a time: a 5-bit
// channel x becomes x * 255 / 31, which is 8x + (x * 14800 >> 16) for every x.
void convert_frame(GBPpu* p) {
    static_assert(GB_SCREEN_PIXELS % 8 == 0);
    const __m128i five = _mm_set1_epi16(0x1F), alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i scale = _mm_set1_epi16(14800);
    auto widen = [&](__m128i x) { return _mm_add_epi16(_mm_slli_epi16(x, 3), _mm_mulhi_epu16(x, scale)); };
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p->color_framebuffer + i));
        const __m128i r = widen(_mm_and_si128(c, five));
        const __m128i g = widen(_mm_and_si128(_mm_srli_epi16(c, 5), five));
        const __m128i b = widen(_mm_and_si128(_mm_srli_epi16(c, 10), five));
        const __m128i low = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // bytes B, G
        const __m128i high = _mm_or_si128(r, alpha);                // bytes R, A
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p->rgb_framebuffer + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p->rgb_framebuffer + i + 4), _mm_unpackhi_epi16(low, high));
    }
}

void start_mode3(GBPpu* p, GBContext* ctx) {
    p->mode = 3;
    p->irq_mode = 3;
    ppu_begin_dot_transfer(p, ctx);
}

void end_mode3(GBPpu* p, GBContext* ctx) {
    p->mode3_dots = static_cast<uint16_t>(p->mode_cycles);
    if (p->lcd_startup_state == 2) {
        p->hblank_dots = static_cast<uint16_t>(p->mode3_dots >= 373 ? 0 : 373 - p->mode3_dots);
        p->lcd_startup_state = 3;
    } else {
        p->hblank_dots = static_cast<uint16_t>(p->mode3_dots >= 376 ? 0 : 376 - p->mode3_dots);
    }
    if (p->window_used_on_line) p->window_line++;
    if (ctx->ppu_trace_file) {
        if (p->line_counter == 0) tsrt_log_oam_snapshot(ctx, "scanline-0");
        tsrt_log_ppu_scanline(ctx, p->ly, static_cast<uint8_t>(p->mode), p->lcdc, p->stat, p->scx, p->scy, p->wx,
                              p->wy, p->bgp, p->obp0, p->obp1, p->window_line, p->window_triggered);
    }
    p->mode = 0;
    if (p->sprites != 0) p->visible_mode = 0;  // without sprites STAT shows mode 3 one dot longer
    p->irq_mode = 0;
    p->mode_cycles = 0;
    rebuild_stat(p, ctx);
    stat_line(p, ctx, "draw->hblank");
    tsrt_hdma_hblank(ctx);
}

uint32_t run_hblank(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (p->visible_mode == 3 && p->mode_cycles == 0) {
        p->mode_cycles = 1;
        p->visible_mode = 0;
        // When the early LY step follows in this call its rebuild stands
        // for this one: nothing reads STAT between them, and the
        // coincidence bit this one would write is already in place.
        const uint32_t hb = p->hblank_dots;
        if (!(p->lcd_startup_state == 0 && p->line_counter < 143 && hb > 2 && dots - 1 >= hb - 2)) rebuild_stat(p, ctx);
        if (--dots == 0) return 0;
    }
    if (p->lcd_startup_state == 1) {
        if (advance_to(p, dots, 79)) {
            p->visible_mode = 3;
            p->lcd_startup_state = 2;
            start_mode3(p, ctx);
            rebuild_stat(p, ctx);
            stat_line(p, ctx, "lcd-startup-draw");
        }
        return dots;
    }
    const uint32_t hb = p->hblank_dots;
    if (p->lcd_startup_state == 0 && p->line_counter < 143 && hb != 0 && p->mode_cycles < hb - 1) {
        if (!advance_to(p, dots, hb - 1)) return dots;
        // LY reads the next line during the last dot; its coincidence shows at dot 4.
        p->ly = static_cast<uint8_t>(p->line_counter + 1);
        update_stat_deferring_lyc_rise(p, ctx);
        p->irq_mode = 2;
        stat_line(p, ctx, "oam-irq-early");
        // Then the line end (line_counter < 143 rules out the CGB early OAM step).
        if (!dots) return 0;
    } else if (p->line_counter == 143 && gb_is_cgb(ctx) && hb >= 4 && p->mode_cycles < hb - 4) {
        if (advance_to(p, dots, hb - 4)) {
            p->irq_mode = 2;
            stat_line(p, ctx, "vblank-oam-cgb-early");
        }
        return dots;
    }
    if (!advance_to(p, dots, hb)) return dots;

    // Line end.
    p->mode_cycles = 0;
    p->line_counter++;
    p->ly = p->line_counter;
    if (p->lcd_startup_state == 3) {
        p->mode = 2;
        p->visible_mode = 0;
        p->irq_mode = 0;
        p->lcd_startup_state = 0;
        update_stat_deferring_lyc_rise(p, ctx);
        stat_line(p, ctx, "lcd-startup-line1");
        return dots;
    }
    if (p->line_counter >= 144) {
        p->mode = 1;
        p->visible_mode = 1;
        p->irq_mode = 1;
        p->dmg_vblank_oam_irq = gb_is_cgb(ctx) ? 0 : 1;
        if (p->frame_ready == 0) {
            if (tsrt_rgb_framebuffer_enabled == 1) convert_frame(p);
            p->frame_ready = 1;
            ctx->frame_done = 1;
        }
        request_if(ctx, 0x01);
        rebuild_stat(p, ctx);
    } else {
        p->mode = 2;
        p->visible_mode = 0;
        if (p->irq_mode != 2) p->irq_mode = 0;
        update_stat_deferring_lyc_rise(p, ctx);
    }
    stat_line(p, ctx, "hblank->next");
    if (p->dmg_vblank_oam_irq == 1) {
        p->dmg_vblank_oam_irq = 0;
        stat_line(p, ctx, "vblank-oam-dmg-end");
    }
    return dots;
}

uint32_t run_vblank(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (p->line_counter >= 153 && p->mode_cycles < 4) {
        if (advance_to(p, dots, 4)) {
            p->ly = 0;
            rebuild_stat(p, ctx);
            stat_line(p, ctx, "ly153-dot4");
        }
        return dots;
    }
    if (!advance_to(p, dots, 456)) return dots;
    p->mode_cycles = 0;
    if (p->line_counter >= 153) {
        p->ly = 0;
        p->line_counter = 0;
        p->window_line = 0;
        p->window_triggered = 0;
        p->window_y_latch = 0;
        p->window_active = 0;
        p->window_used_on_line = 0;
        p->mode = 2;
        p->visible_mode = 2;
        p->irq_mode = 2;
    } else {
        p->line_counter++;
        p->ly = p->line_counter;
        p->visible_mode = 1;
        p->irq_mode = 1;
    }
    rebuild_stat(p, ctx);
    stat_line(p, ctx, "vblank->next");
    return dots;
}

// Each event with dots left goes on to the next one of the same mode.
uint32_t run_oam_scan(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (p->visible_mode == 0 && p->mode_cycles < 4) {
        if (p->irq_mode != 2) {
            if (!advance_to(p, dots, 3)) return dots;
            p->irq_mode = 2;
            stat_line(p, ctx, "oam-irq-early");
            if (!dots) return 0;
        }
        if (!advance_to(p, dots, 4)) return dots;
        p->visible_mode = 2;
        rebuild_stat(p, ctx);
        // The coincidence becomes visible here, so its interrupt is
        // requested here too: a raster handler then runs before drawing.
        stat_line(p, ctx, "oam-dot4");
        if (!dots) return 0;
    }
    if (advance_to(p, dots, 80)) {
        start_mode3(p, ctx);
        rebuild_stat(p, ctx);
        stat_line(p, ctx, "oam->draw");
    }
    return dots;
}

// The next event of a plain wait (VBlank line, OAM scan after dot 4, HBlank
// before its early LY step), or 0 when the state needs the full loop.
inline uint32_t pending_wait_target(const GBPpu* p) {
    switch (p->mode) {
        case 1: return (p->line_counter >= 153 && p->mode_cycles < 4) ? 4u : 456u;
        case 2: return (p->visible_mode == 0 && p->mode_cycles < 4) ? 0u : 80u;
        case 0:
            if (p->lcd_startup_state == 0 && p->line_counter < 143 && p->hblank_dots != 0 &&
                !(p->visible_mode == 3 && p->mode_cycles == 0) && p->mode_cycles < p->hblank_dots - 1u)
                return p->hblank_dots - 1u;
            return 0;
        default: return 0;
    }
}

// Longest run the fast path may draw now (0 or 1: take the single dot).
inline uint32_t fast_span_length(const GBPpu* p, const GBContext* ctx, uint32_t dots) {
    if (dots < 2 || ctx->ppu_trace_file || p->pixel_x > 158 || p->line_counter >= 144) return 0;
    uint32_t n = 159u - p->pixel_x;
    if (dots < n) n = dots;
    if (!p->window_active && p->window_y_latch && (p->lcdc & 0x20) && ppu_background_enabled(p, ctx) &&
        p->wx <= 166) {
        uint32_t s = (p->wx > 7 ? p->wx : 7) - 7u;
        if (s == p->pixel_x) return 0;
        if (s > p->pixel_x && s - p->pixel_x < n) n = s - p->pixel_x;
    }
    // No tile-row limit: nothing can change between the tile spans of one
    // call, so a run across rows draws what the spans and single dots would.
    // A run ends before the next pending sprite fetch, which the pixel step
    // takes with its stall; the sprites already fetched are drawn by the run.
    const uint32_t count = p->sprites < 10 ? p->sprites : 10;
    const int px = p->pixel_x;
    for (uint32_t i = 0; i < count && n >= 2; ++i) {
        const int x = p->sprite_x[i];
        if (!(p->sprite_done_mask & (1u << i)) && x <= 167) {
            const int fetch = x > 8 ? x - 8 : 0;
            if (fetch == px) return 0;
            if (fetch > px && static_cast<uint32_t>(fetch - px) < n) n = static_cast<uint32_t>(fetch - px);
        }
    }
    return n;
}

// The rest of mode 3 in one step when the dots of this call cover it:
// nothing the pixels read can change within one call, so the whole line is
// drawn at once and the window start and sprite fetches are charged as the
// pixel steps would charge them, in column order. False (nothing changed)
// when the call ends inside mode 3 or a trace file wants the single dots.
bool finish_mode3(GBPpu* p, GBContext* ctx, uint32_t& dots) {
    const uint32_t px0 = p->pixel_x;
    if (px0 >= GB_SCREEN_WIDTH || ctx->ppu_trace_file) return false;
    uint32_t total = p->start_delay + p->stall_dots + (GB_SCREEN_WIDTH - px0);
    if (total > dots) return false;

    // Where the window starts on this line, if it does.
    const bool bg_on = ppu_background_enabled(p, ctx);
    uint32_t start = GB_SCREEN_WIDTH;
    if (!p->window_active && p->window_y_latch && (p->lcdc & 0x20) && bg_on && p->wx <= 166) {
        const uint32_t s = (p->wx > 7 ? p->wx : 7) - 7u;
        if (s >= px0) start = s;
    }
    const uint8_t window_x0 = p->wx <= 7 ? static_cast<uint8_t>(7 - p->wx) : 0;
    if (start < GB_SCREEN_WIDTH) total += 1u + ((p->wx == 0 && (p->scx & 7)) ? 4u : 5u);

    // Pending sprite fetches in column order (selection order on a tie).
    const uint32_t nsprites = p->sprites < 10 ? p->sprites : 10;
    uint8_t order[10];
    uint8_t fetch_at[10];
    uint32_t pending = 0;
    for (uint32_t i = 0; i < nsprites; ++i) {
        const int x = p->sprite_x[i];
        const uint32_t at = x > 8 ? static_cast<uint32_t>(x - 8) : 0u;
        if ((p->sprite_done_mask & (1u << i)) || x > 167 || at < px0) continue;
        uint32_t j = pending++;
        for (; j > 0 && fetch_at[j - 1] > at; --j) {
            order[j] = order[j - 1];
            fetch_at[j] = fetch_at[j - 1];
        }
        order[j] = static_cast<uint8_t>(i);
        fetch_at[j] = static_cast<uint8_t>(at);
    }
    uint16_t done = p->sprite_done_mask;
    uint64_t columns = p->sprite_penalty_columns;
    const bool charged = gb_is_native_cgb(ctx) || (p->lcdc & 0x02);
    for (uint32_t k = 0; k < pending;) {
        const uint32_t at = fetch_at[k];
        // The window at this column: active from before, or started at or before it.
        const bool window = p->window_active || start <= at;
        const uint8_t wpx = p->window_active ? static_cast<uint8_t>(p->window_pixel_x + (at - px0))
                                             : static_cast<uint8_t>(window_x0 + (at - start));
        uint32_t sum = 0;
        for (; k < pending && fetch_at[k] == at; ++k) {
            const uint32_t i = order[k];
            done = static_cast<uint16_t>(done | (1u << i));
            if (!charged) continue;
            const uint32_t c = window ? wpx : static_cast<uint8_t>(p->sprite_x[i] - 8 + p->scx);
            const uint32_t b = c / 8 + (window ? 32 : 0);
            if (!(columns & (1ull << b))) {
                const int extra = 5 - static_cast<int>(c & 7);
                if (extra > 0) sum += static_cast<uint32_t>(extra);
                columns |= 1ull << b;
            }
            sum += 6;
        }
        total += sum;
    }
    if (total > dots) return false;

    // Commit: the pixels, then the state the last pixel step leaves. STAT
    // shows mode 3 from dot 3 on; end_mode3 rebuilds it before anything
    // can read it.
    p->visible_mode = 3;
    if (start < GB_SCREEN_WIDTH) {
        if (start > px0) ppu_render_run(p, ctx, start - px0);
        p->pixel_x = static_cast<uint16_t>(start);
        p->window_active = 1;
        p->window_used_on_line = 1;
        p->window_triggered = 1;
        p->window_pixel_x = window_x0;
    }
    const uint32_t from = p->pixel_x;
    ppu_render_run(p, ctx, GB_SCREEN_WIDTH - from);
    if (p->window_active) p->window_pixel_x = static_cast<uint8_t>(p->window_pixel_x + (GB_SCREEN_WIDTH - from));
    p->pixel_x = GB_SCREEN_WIDTH;
    p->start_delay = 0;
    p->stall_dots = 0;
    p->sprite_done_mask = done;
    p->sprite_penalty_columns = columns;
    p->mode_cycles += total;
    dots -= total;
    end_mode3(p, ctx);
    return true;
}

uint32_t run_draw(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (finish_mode3(p, ctx, dots)) return dots;
    while (dots) {
        if (p->visible_mode == 3) {
            // Waits cost no per-dot work once STAT shows mode 3.
            if (p->start_delay) {
                uint32_t k = p->start_delay < dots ? p->start_delay : dots;
                p->start_delay = static_cast<uint8_t>(p->start_delay - k);
                p->mode_cycles += k;
                dots -= k;
                continue;
            }
            if (p->stall_dots) {
                uint32_t k = p->stall_dots < dots ? p->stall_dots : dots;
                p->stall_dots = static_cast<uint8_t>(p->stall_dots - k);
                p->mode_cycles += k;
                dots -= k;
                continue;
            }
            uint32_t n = fast_span_length(p, ctx, dots);
            if (n >= 2) {
                ppu_render_run(p, ctx, n);
                p->pixel_x = static_cast<uint16_t>(p->pixel_x + n);
                if (p->window_active) p->window_pixel_x = static_cast<uint8_t>(p->window_pixel_x + n);
                p->mode_cycles += n;
                dots -= n;
                continue;
            }
        }
        // One dot.
        p->mode_cycles++;
        dots--;
        if (p->visible_mode != 3 && p->mode_cycles >= 3) {
            p->visible_mode = 3;
            rebuild_stat(p, ctx);
        }
        if (p->start_delay) {
            p->start_delay--;
        } else if (p->stall_dots) {
            p->stall_dots--;
        } else if (ppu_pixel_step(p, ctx)) {
            end_mode3(p, ctx);
            return dots;
        }
    }
    return 0;
}

__attribute__((noinline)) void run_events(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (p->mode > 3) p->mode &= 3;  // a foreign savestate; the machine never produces it
    while (dots) {
        switch (p->mode) {
            case 0: dots = run_hblank(p, ctx, dots); break;
            case 1: dots = run_vblank(p, ctx, dots); break;
            case 2: dots = run_oam_scan(p, ctx, dots); break;
            default: dots = run_draw(p, ctx, dots); break;
        }
    }
}

// Dots until the next VBlank entry at the least: every line but the first
// after LCD on lasts 456 dots or more, mode 3 ends no sooner than its
// remaining delays, stalls and columns, and HBlank fills a line to 456.
uint32_t dots_to_vblank(const GBPpu* p) {
    const uint32_t mc = p->mode_cycles;
    const uint32_t line = p->line_counter;
    switch (p->mode) {
        case 0: return (mc < p->hblank_dots ? p->hblank_dots - mc : 0u) + (143u - line) * 456u;
        case 1: return (mc < 456 ? 456u - mc : 0u) + (153u - line) * 456u + 144u * 456u;
        case 2: return (mc < 456 ? 456u - mc : 0u) + (143u - line) * 456u;
        default: {
            const uint32_t columns = p->pixel_x < 160 ? 160u - p->pixel_x : 1u;
            const uint32_t drawing = p->start_delay + p->stall_dots + columns;
            const uint32_t to_line_end = mc < 376 ? 376u - mc : 0u;
            return (drawing > to_line_end ? drawing : to_line_end) + (143u - line) * 456u;
        }
    }
}

}  // namespace

extern "C" {

size_t ppu_record_size(void) { return sizeof(GBPpu); }

uint32_t ppu_rgb555_to_argb(uint16_t color) {
    uint32_t r = (color & 0x1Fu) * 255u / 31u;
    uint32_t g = ((color >> 5) & 0x1Fu) * 255u / 31u;
    uint32_t b = ((color >> 10) & 0x1Fu) * 255u / 31u;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void ppu_init(GBPpu* ppu) {
    if (!ppu) return;
    memset(ppu, 0, sizeof *ppu);
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPpu* p, GBContext* ctx) {
    if (!p) return;
    const bool native = gb_is_native_cgb(ctx);
    const uint16_t base = native ? 0x7FFF : kDmgBaseColor;
    const uint32_t argb = native ? 0xFFFFFFFFu : kDmgResetArgb;
    memset(p->framebuffer, 0, sizeof p->framebuffer);
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; ++i) {
        p->color_framebuffer[i] = base;
        p->rgb_framebuffer[i] = argb;
    }

    p->lcdc = 0x91;
    p->stat = 0x81;
    p->scy = 0;
    p->scx = 0;
    p->ly = 0x91;
    p->line_counter = 0x91;
    p->lyc = 0;
    p->dma = gb_is_cgb(ctx) ? 0x00 : 0xFF;
    p->bgp = 0xFC;
    p->obp0 = 0xFF;
    p->obp1 = 0xFF;
    p->wy = 0;
    p->wx = 0;
    p->bgpi = 0xC0;
    p->obpi = 0xC0;
    p->opri = native ? 0 : 1;
    static const uint8_t snapshot[8] = {0x91, 0x00, 0x00, 0xFC, 0xFF, 0xFF, 0x00, 0x00};
    memcpy(p->mode3_register_snapshot, snapshot, sizeof snapshot);

    p->stat_irq_state = 0;
    p->mode = 1;
    p->visible_mode = 1;
    p->irq_mode = 1;
    p->dmg_vblank_oam_irq = 0;
    p->lcd_startup_state = 0;
    p->mode_cycles = 4;
    p->mode3_dots = 172;
    p->hblank_dots = 204;
    p->pixel_x = 0;
    p->start_delay = 0;
    p->stall_dots = 0;
    p->sprites = 0;
    p->sprite_height = 8;
    p->sprite_done_mask = 0;
    p->sprite_penalty_columns = 0;
    p->window_line = 0;
    p->window_triggered = 0;
    p->window_y_latch = 0;
    p->window_active = 0;
    p->window_used_on_line = 0;
    p->window_pixel_x = 0;
    p->frame_ready = 0;

    if (native) {
        for (int i = 0; i < 64; i += 2) {
            p->bg_palette_ram[i] = p->obj_palette_ram[i] = 0xFF;
            p->bg_palette_ram[i + 1] = p->obj_palette_ram[i + 1] = 0x7F;
        }
    } else if (gb_is_compat(ctx)) {
        ppu_apply_compat_palettes(p, ctx);
    } else {
        memset(p->bg_palette_ram, 0, sizeof p->bg_palette_ram);
        memset(p->obj_palette_ram, 0, sizeof p->obj_palette_ram);
    }

    if (ctx && ctx->io) {
        uint8_t* io = ctx->io;
        io[0x40] = 0x91;
        io[0x41] = p->stat;
        io[0x42] = p->scy;
        io[0x43] = p->scx;
        io[0x44] = p->ly;
        io[0x45] = p->lyc;
        io[0x46] = p->dma;
        io[0x47] = p->bgp;
        io[0x48] = p->obp0;
        io[0x49] = p->obp1;
        io[0x4A] = p->wy;
        io[0x4B] = p->wx;
        io[0x68] = p->bgpi | 0x40;
        io[0x6A] = p->obpi | 0x40;
        io[0x6C] = p->opri | 0xFE;
    }
}

uint8_t ppu_read_register(GBPpu* p, uint16_t address) {
    if (!p) return 0xFF;
    switch (address) {
        case 0xFF40: return p->lcdc;
        case 0xFF41: return p->stat | 0x80;
        case 0xFF42: return p->scy;
        case 0xFF43: return p->scx;
        case 0xFF44: return p->ly;
        case 0xFF45: return p->lyc;
        case 0xFF46: return p->dma;
        case 0xFF47: return p->bgp;
        case 0xFF48: return p->obp0;
        case 0xFF49: return p->obp1;
        case 0xFF4A: return p->wy;
        case 0xFF4B: return p->wx;
        case 0xFF68: return p->bgpi | 0x40;
        case 0xFF69: return p->visible_mode == 3 ? 0xFF : p->bg_palette_ram[p->bgpi & 0x3F];
        case 0xFF6A: return p->obpi | 0x40;
        case 0xFF6B: return p->visible_mode == 3 ? 0xFF : p->obj_palette_ram[p->obpi & 0x3F];
        default: return 0xFF;
    }
}

void ppu_write_register(GBPpu* p, GBContext* ctx, uint16_t address, uint8_t value) {
    if (!p) return;
    const uint8_t old = ppu_read_register(p, address);
    const bool lcd_on = (p->lcdc & 0x80) != 0;
    switch (address) {
        case 0xFF40: {
            const uint8_t old_lcdc = p->lcdc;
            p->lcdc = value;
            if ((old_lcdc & 0x80) && !(value & 0x80)) {
                clear_line_machinery(p);
                p->stat &= 0xFC;
                write_stat_copies(p, ctx);
                tsrt_note_lcd_transition(ctx, 0, old_lcdc, value, p->ly, static_cast<uint8_t>(p->mode));
            } else if (!(old_lcdc & 0x80) && (value & 0x80)) {
                clear_line_machinery(p);
                p->lcd_startup_state = 1;
                p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->lyc == 0 ? 4 : 0));
                write_stat_copies(p, ctx);
                stat_line(p, ctx, "lcd-enable-lyc");
                tsrt_note_lcd_transition(ctx, 1, old_lcdc, value, 0, 0);
            }
            break;
        }
        case 0xFF41:
            p->stat = static_cast<uint8_t>((p->stat & 0x07) | (value & 0x78));
            if (lcd_on) {
                p->stat = static_cast<uint8_t>((value & 0x78) | (p->ly == p->lyc ? 4 : 0) | (p->visible_mode & 3));
                write_stat_copies(p, ctx);
                stat_line(p, ctx, "stat-write");
            }
            break;
        case 0xFF42: p->scy = value; break;
        case 0xFF43: p->scx = value; break;
        case 0xFF44: break;  // LY is read-only
        case 0xFF45:
            p->lyc = value;
            if (lcd_on) {
                p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->visible_mode & 3) | (p->ly == value ? 4 : 0));
                write_stat_copies(p, ctx);
                stat_line(p, ctx, "lyc-write");
            }
            break;
        case 0xFF46: p->dma = value; break;
        case 0xFF47: p->bgp = value; break;
        case 0xFF48: p->obp0 = value; break;
        case 0xFF49: p->obp1 = value; break;
        case 0xFF4A:
            p->wy = value;
            // The window's Y condition holds whenever LY equals WY on a
            // visible line, not only at the mode-3 start: raster code that
            // sets WY = LY mid-line opens the window from the next line on
            // (and on this line, where drawing has not yet passed WX).
            if (lcd_on && p->line_counter < 144 && p->ly == value) p->window_y_latch = 1;
            break;
        case 0xFF4B: p->wx = value; break;
        case 0xFF68: p->bgpi = value & 0xBF; break;
        case 0xFF6A: p->obpi = value & 0xBF; break;
        case 0xFF69:
            if (p->mode != 3) p->bg_palette_ram[p->bgpi & 0x3F] = value;
            if (p->bgpi & 0x80) p->bgpi = static_cast<uint8_t>(((p->bgpi + 1) & 0x3F) | 0x80);
            break;
        case 0xFF6B:
            if (p->mode != 3) p->obj_palette_ram[p->obpi & 0x3F] = value;
            if (p->obpi & 0x80) p->obpi = static_cast<uint8_t>(((p->obpi + 1) & 0x3F) | 0x80);
            break;
        default: break;
    }
    const uint8_t now = ppu_read_register(p, address);
    if (ctx && ctx->io) {
        if (address >= 0xFF40 && address <= 0xFF4B) {
            ctx->io[address & 0x4F] = now;
        } else if (address == 0xFF68 || address == 0xFF6A) {
            ctx->io[address - 0xFF00] = now;
        } else if (address == 0xFF69) {
            ctx->io[0x68] = p->bgpi | 0x40;
        } else if (address == 0xFF6B) {
            ctx->io[0x6A] = p->obpi | 0x40;
        }
    }
    tsrt_log_ppu_register_write(ctx, address, old, now, p->ly, static_cast<uint8_t>(p->mode));
}

uint32_t* ppu_get_framebuffer(GBPpu* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }

void ppu_clear_frame_ready(GBPpu* ppu) {
    if (ppu) ppu->frame_ready = 0;
}

void update_stat_deferring_lyc_rise(GBPpu* p, GBContext* ctx) {
    // A rising coincidence stays hidden until the next immediate rebuild.
    uint8_t coincidence = (p->ly == p->lyc && (p->stat & 0x04)) ? 0x04 : 0;
    p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->visible_mode & 3) | coincidence);
    write_stat_copies(p, ctx);
}

void check_stat_interrupt(GBPpu* p, GBContext* ctx, const char* reason) { stat_line(p, ctx, reason); }

uint32_t ppu_dots_to_next_event(const GBPpu* p, const GBContext* ctx) {
    if (!p || !(p->lcdc & 0x80)) return 0xFFFFFFFFu;
    const uint32_t mc = p->mode_cycles;
    // With no STAT source enabled and no HBlank HDMA armed, only the VBlank
    // entry (its interrupt and the frame end) is seen before the picture
    // processor is caught up for a reader.
    const bool hblank_hdma = gb_is_native_cgb(ctx) && ctx->hdma.hblank_mode;
    if (!(p->stat & 0x78) && !hblank_hdma && p->lcd_startup_state == 0 && p->mode <= 3 &&
        p->line_counter <= (p->mode == 1 ? 153 : 143) && (p->mode == 1) == (p->line_counter >= 144))
        return dots_to_vblank(p);
    uint32_t target;
    switch (p->mode) {
        case 0: {
            // The targets of run_hblank, in its order.
            const uint32_t hb = p->hblank_dots;
            if (p->lcd_startup_state == 1)
                target = 79;
            else if (p->lcd_startup_state == 0 && p->line_counter < 143 && hb != 0 && mc < hb - 1)
                target = hb - 1;
            else if (p->line_counter == 143 && gb_is_cgb(ctx) && hb >= 4 && mc < hb - 4)
                target = hb - 4;
            else
                target = hb;
            break;
        }
        case 1: target = (p->line_counter >= 153 && mc < 4) ? 4u : 456u; break;
        case 2: target = (p->visible_mode == 0 && mc < 4) ? (p->irq_mode != 2 ? 3u : 4u) : 80u; break;
        case 3: {
            // Mode 3 ends once every remaining delay and stall dot has passed
            // and the last column is drawn; window starts and sprite
            // fetches only add to this.
            const uint32_t columns = p->pixel_x < 160 ? 160u - p->pixel_x : 1u;
            return p->start_delay + p->stall_dots + columns;
        }
        default: return 0;
    }
    return target > mc ? target - mc : 0;
}

void ppu_tick(GBPpu* p, GBContext* ctx, uint32_t dots) {
    if (!p || !ctx || dots == 0 || !(p->lcdc & 0x80)) return;
    // The common call crosses no event: one compare and one add.
    if (p->mode_cycles + dots < pending_wait_target(p)) {
        p->mode_cycles += dots;
        return;
    }
    run_events(p, ctx, dots);
}

}  // extern "C"
