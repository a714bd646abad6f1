// Pixel pipeline of mode 3: sprite selection, the per-dot pixel step with its
// window and sprite stalls, layer priorities, colour resolution, and the
// multi-pixel background span used when nothing can interrupt a tile row.
#include <emmintrin.h>

#include <bit>
#include <cstring>
#include "ppu_internal.h"

namespace {

constexpr uint16_t kDmgPaletteRgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

// Bit b of a byte moved to bit 2b, so that a tile row's two planes
// interleave into 2-bit colour numbers.
constexpr auto kSpreadBits = [] {
    struct Table {
        uint16_t v[256];
        constexpr uint16_t operator[](uint32_t i) const { return v[i]; }
    } t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) t.v[b] = static_cast<uint16_t>(t.v[b] | (1u << (2 * bit)));
    return t;
}();

enum Situation : uint8_t { kDmg, kCompat, kNative };

inline Situation situation_of(const GBContext* ctx) {
    if (gb_is_native_cgb(ctx)) return kNative;
    if (gb_is_compat(ctx)) return kCompat;
    return kDmg;
}

inline uint16_t palette_word(const uint8_t* ram, uint32_t index) {
    index &= 31;
    return static_cast<uint16_t>(ram[index * 2] | (ram[index * 2 + 1] << 8));
}

inline uint16_t bg_color(const GBPpu* p, Situation s, uint8_t palette, uint8_t color, uint8_t bgp) {
    switch (s) {
        case kNative: return palette_word(p->bg_palette_ram, (palette & 7u) * 4u + (color & 3u));
        case kCompat: return palette_word(p->bg_palette_ram, (bgp >> ((color & 3) * 2)) & 3u);
        default: return kDmgPaletteRgb555[(bgp >> ((color & 3) * 2)) & 3];
    }
}

inline uint16_t obj_color(const GBPpu* p, Situation s, uint8_t palette, uint8_t color, uint8_t obp) {
    switch (s) {
        case kNative: return palette_word(p->obj_palette_ram, (palette & 7u) * 4u + (color & 3u));
        case kCompat:
            return palette_word(p->obj_palette_ram, (palette & 1u) * 4u + ((obp >> ((color & 3) * 2)) & 3u));
        default: return kDmgPaletteRgb555[(obp >> ((color & 3) * 2)) & 3];
    }
}

// One background or window tile row as the fetcher sees it.
struct TileRow {
    uint8_t low, high, attr;
};

inline TileRow fetch_tile_row(const GBPpu* p, const GBContext* ctx, bool native, bool window, uint8_t row,
                              uint8_t column) {
    TileRow t{0xFF, 0xFF, 0};
    const uint8_t* vram = ctx ? ctx->vram : nullptr;
    const bool high_map = window ? (p->lcdc & 0x40) : (p->lcdc & 0x08);
    const uint32_t map = (high_map ? 0x1C00u : 0x1800u) + (row / 8u) * 32u + column / 8u;
    if (native) t.attr = vram ? vram[0x2000 + map] : 0xFF;
    if (!vram) return t;
    const uint8_t tile = vram[map];
    uint32_t fine = row & 7u;
    if (t.attr & 0x40) fine = 7 - fine;
    uint32_t addr = (p->lcdc & 0x10) ? tile * 16u : static_cast<uint32_t>(0x1000 + static_cast<int8_t>(tile) * 16);
    addr = (addr + fine * 2) & 0x1FFF;
    const uint32_t bank = (t.attr & 0x08) ? 0x2000u : 0u;
    t.low = vram[bank + addr];
    t.high = vram[bank + ((addr + 1) & 0x1FFF)];
    return t;
}

inline uint8_t tile_pixel(const TileRow& t, uint8_t column) {
    const uint32_t bit = (t.attr & 0x20) ? (column & 7u) : 7u - (column & 7u);
    return static_cast<uint8_t>((((t.high >> bit) & 1) << 1) | ((t.low >> bit) & 1));
}

// Source row and column of the current pixel.
inline void bg_source(const GBPpu* p, uint8_t& row, uint8_t& column) {
    if (p->window_active) {
        row = p->window_line;
        column = p->window_pixel_x;
    } else {
        row = static_cast<uint8_t>(p->scy + p->ly);
        column = static_cast<uint8_t>(p->scx + p->pixel_x);
    }
}

}  // namespace

extern "C" {

uint16_t resolve_bg_color(GBPpu* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp) {
    return bg_color(ppu, situation_of(ctx), palette, color, bgp);
}

uint16_t resolve_obj_color(GBPpu* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp) {
    return obj_color(ppu, situation_of(ctx), palette, color, obp);
}

void ppu_begin_dot_transfer(GBPpu* p, GBContext* ctx) {
    p->mode3_register_snapshot[0] = p->lcdc;
    p->mode3_register_snapshot[1] = p->scy;
    p->mode3_register_snapshot[2] = p->scx;
    p->mode3_register_snapshot[3] = p->bgp;
    p->mode3_register_snapshot[4] = p->obp0;
    p->mode3_register_snapshot[5] = p->obp1;
    p->mode3_register_snapshot[6] = p->wy;
    p->mode3_register_snapshot[7] = p->wx;
    p->sprite_height = (p->lcdc & 0x04) ? 16 : 8;

    p->sprites = 0;
    const uint8_t* oam = ctx ? ctx->oam : nullptr;
    auto select = [p, oam](uint32_t i) {
        p->sprite_oam_index[p->sprites] = static_cast<uint8_t>(i);
        p->sprite_y[p->sprites] = oam[i * 4];
        p->sprite_x[p->sprites] = oam[i * 4 + 1];
        p->sprites++;
    };
    if (oam && p->ly >= 240) {
        // Only a foreign record gets here; the byte-wise test below would wrap.
        const uint32_t line = p->ly + 16u;
        for (uint32_t i = 0; i < 40 && p->sprites < 10; ++i)
            if (line - oam[i * 4] < p->sprite_height) select(i);
    } else if (oam) {
        // An entry covers the line when ly + 16 - Y, taken modulo 256, is
        // below the height (ly + 16 <= 255 and Y <= 255, so a true
        // difference of -240 or less never occurs); sixteen bytes at once.
        const uint8_t line = static_cast<uint8_t>(p->ly + 16u);
        const __m128i lines = _mm_set1_epi8(static_cast<char>(line));
        const __m128i last_row = _mm_set1_epi8(static_cast<char>(p->sprite_height - 1));
        // The Y bytes of sixteen entries gathered into one vector (the
        // entries past 39 read as Y 0, which no line matches), then tested
        // at once.
        const __m128i y_byte = _mm_set1_epi32(0xFF);
        auto y_of = [&](uint32_t v) {
            if (v >= 10) return _mm_setzero_si128();
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + v * 16)), y_byte);
        };
        uint64_t hits = 0;
        for (uint32_t v = 0; v < 10; v += 4) {
            const __m128i y = _mm_packus_epi16(_mm_packs_epi32(y_of(v), y_of(v + 1)), _mm_packs_epi32(y_of(v + 2), y_of(v + 3)));
            const __m128i d = _mm_sub_epi8(lines, y);
            const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(d, last_row), d);
            hits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(in))) << (v * 4);
        }
        hits &= (1ull << 40) - 1;
        for (; hits && p->sprites < 10; hits &= hits - 1) select(static_cast<uint32_t>(__builtin_ctzll(hits)));
    }

    p->mode_cycles = 0;
    p->mode3_dots = 0;
    p->pixel_x = 0;
    p->start_delay = static_cast<uint8_t>((p->scx & 7) + 12);
    p->stall_dots = 0;
    p->sprite_done_mask = 0;
    p->sprite_penalty_columns = 0;
    p->window_active = 0;
    p->window_used_on_line = 0;
    p->window_pixel_x = 0;
    if (p->ly == p->wy) p->window_y_latch = 1;
}

void ppu_render_background_span(GBPpu* p, GBContext* ctx, uint32_t count) {
    if (p->ly >= GB_SCREEN_HEIGHT || p->pixel_x >= GB_SCREEN_WIDTH) return;
    if (count > static_cast<uint32_t>(GB_SCREEN_WIDTH - p->pixel_x)) count = static_cast<uint32_t>(GB_SCREEN_WIDTH - p->pixel_x);
    const Situation s = situation_of(ctx);
    const uint32_t base = p->ly * GB_SCREEN_WIDTH + p->pixel_x;
    uint8_t* shade_out = p->framebuffer + base;
    uint16_t* color_out = p->color_framebuffer + base;
    if (!ppu_background_enabled(p, ctx)) {
        const uint8_t shade = s == kNative ? 0 : (p->bgp & 3);
        const uint16_t color = bg_color(p, s, 0, 0, p->bgp);
        for (uint32_t k = 0; k < count; ++k) {
            shade_out[k] = shade;
            color_out[k] = color;
        }
        return;
    }
    uint8_t row, column;
    bg_source(p, row, column);
    const TileRow t = fetch_tile_row(p, ctx, s == kNative, p->window_active, row, column);
    // The four possible outputs of this tile row, resolved once.
    uint8_t shades[4];
    uint16_t colors[4];
    const uint8_t bgp = p->bgp;
    for (uint8_t c = 0; c < 4; ++c) {
        shades[c] = s == kNative ? c : static_cast<uint8_t>((bgp >> (c * 2)) & 3);
        colors[c] = bg_color(p, s, t.attr & 7, c, bgp);
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t c = tile_pixel(t, static_cast<uint8_t>(column + k));
        shade_out[k] = shades[c];
        color_out[k] = colors[c];
    }
}

}  // extern "C"

namespace {

// Bit b of a byte moved to bit 2(7-b): the leftmost pixel of a tile row
// lands in the lowest two bits, so a row reads out by shifting right.
constexpr auto kSpreadBitsReversed = [] {
    struct Table {
        uint16_t v[256];
        constexpr uint16_t operator[](uint32_t i) const { return v[i]; }
    } t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) t.v[b] = static_cast<uint16_t>(t.v[b] | (1u << (2 * (7 - bit))));
    return t;
}();

// One selected sprite's row on this line, read once per run: nothing the
// processor or the bus does can change it between the dots of one call.
struct SpriteRow {
    int left;       // screen column of its first pixel
    uint32_t bits;  // colour numbers, leftmost pixel in bits 0-1
    uint8_t attr;
};

// The row selected sprite i shows on this line as colour numbers, leftmost
// pixel in bits 0-1, with its OAM attributes; false when its entry is out of
// range or its row is not on the line (OAM changed since the selection).
bool sprite_row(const GBPpu* p, const GBContext* ctx, bool native, uint32_t i, uint32_t& bits, uint8_t& attr) {
    const uint32_t idx = p->sprite_oam_index[i];
    if (idx >= 40) return false;
    const int h = p->sprite_height == 16 ? 16 : 8;
    const uint8_t tile = ctx->oam[idx * 4 + 2];
    attr = ctx->oam[idx * 4 + 3];
    int row = p->ly + 16 - p->sprite_y[i];
    if (attr & 0x40) row = h - 1 - row;
    if (row < 0 || row >= h) return false;
    const uint32_t addr = ((h == 16 ? (tile & 0xFE) : tile) * 16u + static_cast<uint32_t>(row) * 2u) & 0x1FFE;
    const uint32_t bank = (native && (attr & 0x08)) ? 0x2000u : 0u;
    const uint8_t lo = ctx->vram ? ctx->vram[bank + addr] : 0xFF;
    const uint8_t hi = ctx->vram ? ctx->vram[bank + addr + 1] : 0xFF;
    bits = (attr & 0x20) ? (kSpreadBits[lo] | (kSpreadBits[hi] << 1))
                         : (kSpreadBitsReversed[lo] | (kSpreadBitsReversed[hi] << 1));
    return true;
}

// The colour numbers of a quad (pixel j in bits 2j..2j+1) as four bytes.
constexpr auto kQuadIndexes = [] {
    struct Table {
        uint32_t v[256];
        constexpr const uint32_t& operator[](uint32_t i) const { return v[i]; }
    } t{};
    for (uint32_t q = 0; q < 256; ++q)
        for (uint32_t j = 0; j < 4; ++j) t.v[q] |= ((q >> (2 * j)) & 3u) << (8 * j);
    return t;
}();

// Quads are stored with memcpy, lowest pixel at the lowest address.
static_assert(std::endian::native == std::endian::little);

// Shades and colours of every quad under one palette outside native CGB.
// They follow from BGP and, in compatibility, the first four words of
// background palette RAM, which are the key; the quads are built again only
// when the four outputs change.
struct QuadTable {
    uint8_t key_bgp;
    Situation key_situation;
    uint8_t key_ram[8];
    bool valid;
    uint8_t outputs_shades[4];
    uint16_t outputs_colors[4];
    uint32_t shades[256];
    uint64_t colors[256];
};

const QuadTable& quad_table(const GBPpu* p, Situation s, uint8_t bgp) {
    thread_local QuadTable t{};
    if (t.valid && t.key_bgp == bgp && t.key_situation == s &&
        (s != kCompat || memcmp(t.key_ram, p->bg_palette_ram, 8) == 0))
        return t;
    t.key_bgp = bgp;
    t.key_situation = s;
    memcpy(t.key_ram, p->bg_palette_ram, 8);
    uint8_t shades[4];
    uint16_t colors[4];
    for (uint8_t c = 0; c < 4; ++c) {
        shades[c] = static_cast<uint8_t>((bgp >> (c * 2)) & 3);
        colors[c] = bg_color(p, s, 0, c, bgp);
    }
    if (t.valid && memcmp(t.outputs_shades, shades, 4) == 0 && memcmp(t.outputs_colors, colors, 8) == 0) return t;
    memcpy(t.outputs_shades, shades, 4);
    memcpy(t.outputs_colors, colors, 8);
    t.valid = true;
    for (uint32_t q = 0; q < 256; ++q) {
        uint32_t sh = 0;
        uint64_t co = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t c = (q >> (2 * j)) & 3u;
            sh |= static_cast<uint32_t>(shades[c]) << (8 * j);
            co |= static_cast<uint64_t>(colors[c]) << (16 * j);
        }
        t.shades[q] = sh;
        t.colors[q] = co;
    }
    return t;
}

}  // namespace

void ppu_render_run(GBPpu* p, GBContext* ctx, uint32_t count) {
    if (p->ly >= GB_SCREEN_HEIGHT || p->pixel_x >= GB_SCREEN_WIDTH) return;
    if (count > static_cast<uint32_t>(GB_SCREEN_WIDTH - p->pixel_x)) count = static_cast<uint32_t>(GB_SCREEN_WIDTH - p->pixel_x);
    const Situation s = situation_of(ctx);
    const bool native = s == kNative;
    const uint32_t px0 = p->pixel_x;
    const uint32_t base = p->ly * GB_SCREEN_WIDTH + px0;
    uint8_t* shade_out = p->framebuffer + base;
    uint16_t* color_out = p->color_framebuffer + base;
    const uint8_t bgp = p->bgp;
    const bool bg_on = ppu_background_enabled(p, ctx);

    // Sprites whose row reaches into this run, in selection order.
    SpriteRow rows[10];
    uint32_t nrows = 0;
    const uint32_t nsprites = p->sprites < 10 ? p->sprites : 10;
    const uint8_t* oam = ctx ? ctx->oam : nullptr;
    if (nsprites && (p->lcdc & 0x02) && oam) {
        for (uint32_t i = 0; i < nsprites; ++i) {
            const int k = p->sprite_x[i] - 8;
            if (k + 7 < static_cast<int>(px0) || k >= static_cast<int>(px0 + count)) continue;
            uint32_t bits;
            uint8_t attr;
            if (!sprite_row(p, ctx, native, i, bits, attr) || bits == 0) continue;
            rows[nrows++] = {k, bits, attr};
        }
    }

    // Background or window colour numbers (and CGB attributes where sprites
    // need them for the layer choice), written out as they are produced.
    uint8_t bg_index[GB_SCREEN_WIDTH];
    uint8_t bg_attr[GB_SCREEN_WIDTH];
    if (!bg_on) {
        const uint8_t shade = native ? 0 : (bgp & 3);
        const uint16_t color = bg_color(p, s, 0, 0, bgp);
        for (uint32_t k = 0; k < count; ++k) {
            shade_out[k] = shade;
            color_out[k] = color;
        }
        if (nrows) {
            memset(bg_index, 0, count);
            memset(bg_attr, 0, count);
        }
    } else {
        uint8_t row, column;
        bg_source(p, row, column);
        // Outside native CGB the four outputs do not depend on the tile; on
        // native CGB the shade is the colour number and the colours follow
        // each tile's palette.
        uint8_t shades[4] = {0, 1, 2, 3};
        uint16_t colors[4];
        uint32_t k = 0;
        if (!native) {
            // Four pixels per table look-up: the outputs of every quad of
            // colour numbers under this palette.
            const QuadTable& q = quad_table(p, s, bgp);
            memcpy(shades, q.outputs_shades, 4);
            memcpy(colors, q.outputs_colors, 8);
            const uint8_t* vram = ctx ? ctx->vram : nullptr;
            const bool high_map = p->window_active ? (p->lcdc & 0x40) : (p->lcdc & 0x08);
            const uint32_t map_row = (high_map ? 0x1C00u : 0x1800u) + (row / 8u) * 32u;
            const uint32_t fine = (row & 7u) * 2u;
            // Tile data at tile x 16 (LCDC bit 4), else at 0x1000 + signed
            // tile x 16, which is 0x800 + (tile ^ 0x80) x 16: both stay
            // inside the bank, and a row's second byte follows its first.
            const bool unsigned_data = (p->lcdc & 0x10) != 0;
            const uint32_t tile_flip = unsigned_data ? 0u : 0x80u;
            const uint32_t row_base = (unsigned_data ? 0u : 0x800u) + fine;
            // Colour numbers of the tile row under a column, leftmost pixel
            // in bits 0-1 (no video RAM reads as 0xFF bytes).
            auto row_bits = [&](uint32_t tile_column) -> uint32_t {
                if (!vram) return 0xFFFFu;
                const uint8_t* data = vram + ((vram[map_row + tile_column] ^ tile_flip) << 4) + row_base;
                return kSpreadBitsReversed[data[0]] | (kSpreadBitsReversed[data[1]] << 1);
            };
            auto quad_out = [&](uint32_t at, uint32_t quad) {
                memcpy(shade_out + at, &q.shades[quad], 4);
                memcpy(color_out + at, &q.colors[quad], 8);
            };
            auto part_out = [&](uint32_t at, uint32_t w, uint32_t m) {
                uint32_t i = 0;
                for (; i + 4 <= m; i += 4, w >>= 8) {
                    quad_out(at + i, w & 0xFFu);
                    memcpy(bg_index + at + i, &kQuadIndexes[w & 0xFFu], 4);
                }
                for (; i < m; ++i, w >>= 2) {
                    const uint32_t c = w & 3u;
                    shade_out[at + i] = shades[c];
                    color_out[at + i] = colors[c];
                    bg_index[at + i] = static_cast<uint8_t>(c);
                }
            };
            // A partial first tile, whole tiles, a partial last tile.
            uint32_t tile_column = column / 8u;
            if (const uint32_t q0 = column & 7u) {
                uint32_t m = 8u - q0;
                if (m > count) m = count;
                part_out(0, row_bits(tile_column) >> (2 * q0), m);
                k = m;
                if (m == 8u - q0) tile_column = (tile_column + 1) & 31u;
            }
            if (nrows) {
                for (; count - k >= 8; k += 8, tile_column = (tile_column + 1) & 31u) {
                    const uint32_t w = row_bits(tile_column);
                    quad_out(k, w & 0xFFu);
                    quad_out(k + 4, w >> 8);
                    memcpy(bg_index + k, &kQuadIndexes[w & 0xFFu], 4);
                    memcpy(bg_index + k + 4, &kQuadIndexes[w >> 8], 4);
                }
            } else if (vram) {
                // The common case, kept tight: eight pixels per tile, two
                // quads of shades and two of colours.
                const uint8_t* map = vram + map_row;
                const uint8_t* data = vram + row_base;
                const uint32_t* quad_shades = q.shades;
                const uint64_t* quad_colors = q.colors;
                uint8_t* so = shade_out + k;
                uint16_t* co = color_out + k;
                // Tiles from map entry m on, n of them, without wrapping.
                auto tiles_out = [&](const uint8_t* m, uint32_t n) {
                    for (; n; --n, ++m, so += 8, co += 8) {
                        const uint32_t t = static_cast<uint32_t>(*m ^ tile_flip) << 4;
                        const uint32_t w = kSpreadBitsReversed[data[t]] | (kSpreadBitsReversed[data[t + 1]] << 1);
                        memcpy(so, &quad_shades[w & 0xFFu], 4);
                        memcpy(so + 4, &quad_shades[w >> 8], 4);
                        memcpy(co, &quad_colors[w & 0xFFu], 8);
                        memcpy(co + 4, &quad_colors[w >> 8], 8);
                    }
                };
                const uint32_t tiles = (count - k) / 8u;
                const uint32_t before_wrap = tiles < 32u - tile_column ? tiles : 32u - tile_column;
                tiles_out(map + tile_column, before_wrap);
                tiles_out(map, tiles - before_wrap);
                tile_column = (tile_column + tiles) & 31u;
                k += tiles * 8u;
            } else {
                for (; count - k >= 8; k += 8) {
                    quad_out(k, 0xFFu);
                    quad_out(k + 4, 0xFFu);
                }
            }
            if (k < count) {
                part_out(k, row_bits(tile_column), count - k);
                k = count;
            }
            if (nrows) memset(bg_attr, 0, count);
        }
        while (k < count) {
            const TileRow t = fetch_tile_row(p, ctx, true, p->window_active, row, column);
            for (uint8_t c = 0; c < 4; ++c) colors[c] = bg_color(p, s, t.attr & 7, c, bgp);
            const uint32_t q0 = column & 7u;
            uint32_t m = 8u - q0;
            if (m > count - k) m = count - k;
            uint32_t w = (t.attr & 0x20) ? (kSpreadBits[t.low] | (kSpreadBits[t.high] << 1))
                                         : (kSpreadBitsReversed[t.low] | (kSpreadBitsReversed[t.high] << 1));
            w >>= 2 * q0;
            for (uint32_t i = 0; i < m; ++i, w >>= 2) {
                const uint32_t c = w & 3u;
                bg_index[k + i] = static_cast<uint8_t>(c);
                bg_attr[k + i] = t.attr;
                shade_out[k + i] = shades[c];
                color_out[k + i] = colors[c];
            }
            k += m;
            column = static_cast<uint8_t>(column + m);
        }
    }
    if (!nrows) return;

    // Sprite pixels over the background, with the per-dot rules: the first
    // opaque sprite in selection order wins, or by X the leftmost one (the
    // earlier in selection order on a tie). Painted from the lowest priority
    // up, so each pixel ends with its winner.
    const bool by_x = !native || p->opri != 0;
    uint8_t order[10];
    for (uint32_t i = 0; i < nrows; ++i) {
        uint32_t j = i;
        if (by_x)
            for (; j > 0 && rows[order[j - 1]].left > rows[i].left; --j) order[j] = order[j - 1];
        order[j] = static_cast<uint8_t>(i);
    }
    int lo = static_cast<int>(count), hi = 0;
    for (uint32_t i = 0; i < nrows; ++i) {
        const int a = rows[i].left - static_cast<int>(px0);
        if (a < lo) lo = a;
        if (a + 8 > hi) hi = a + 8;
    }
    if (lo < 0) lo = 0;
    if (hi > static_cast<int>(count)) hi = static_cast<int>(count);
    uint8_t obj_c[GB_SCREEN_WIDTH + 16];
    uint8_t obj_attr[GB_SCREEN_WIDTH + 16];
    memset(obj_c + lo, 0, static_cast<size_t>(hi - lo));
    for (uint32_t n = nrows; n-- > 0;) {
        const SpriteRow& r = rows[order[n]];
        const int a = r.left - static_cast<int>(px0);
        for (int dx = 0; dx < 8; ++dx) {
            const int k = a + dx;
            const uint8_t c = static_cast<uint8_t>((r.bits >> (2 * dx)) & 3u);
            if (c == 0 || k < lo || k >= hi) continue;
            obj_c[k] = c;
            obj_attr[k] = r.attr;
        }
    }
    const bool master = (p->lcdc & 0x01) != 0;
    for (int k = lo; k < hi; ++k) {
        const uint8_t c = obj_c[k];
        if (c == 0) continue;
        const uint8_t attr = obj_attr[k];
        bool sprite_wins;
        if (bg_index[k] == 0)
            sprite_wins = true;
        else if (native)
            sprite_wins = !(master && ((bg_attr[k] & 0x80) || (attr & 0x80)));
        else
            sprite_wins = !(attr & 0x80);
        if (!sprite_wins) continue;
        const uint8_t palette = native ? (attr & 7) : ((attr >> 4) & 1);
        const uint8_t obp = (attr & 0x10) ? p->obp1 : p->obp0;
        shade_out[k] = native ? c : static_cast<uint8_t>((obp >> (c * 2)) & 3);
        color_out[k] = obj_color(p, s, palette, c, obp);
    }
}

bool ppu_pixel_step(GBPpu* p, GBContext* ctx) {
    if (p->pixel_x >= GB_SCREEN_WIDTH) return true;  // only a foreign savestate gets here
    const Situation s = situation_of(ctx);
    const bool native = s == kNative;
    const bool bg_on = ppu_background_enabled(p, ctx);
    const uint32_t nsprites = p->sprites < 10 ? p->sprites : 10;

    // 1. Window start: costs this dot and a stall.
    if (!p->window_active && p->window_y_latch && (p->lcdc & 0x20) && bg_on && p->wx <= 166 &&
        p->pixel_x == (p->wx > 7 ? p->wx : 7) - 7) {
        p->window_active = 1;
        p->window_used_on_line = 1;
        p->window_triggered = 1;
        p->window_pixel_x = p->wx <= 7 ? static_cast<uint8_t>(7 - p->wx) : 0;
        p->stall_dots = (p->wx == 0 && (p->scx & 7)) ? 4 : 5;
        return false;
    }

    // 2. Sprite fetches at this column.
    if (nsprites) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < nsprites; ++i) {
            const uint16_t bit = static_cast<uint16_t>(1u << i);
            const int x = p->sprite_x[i];
            if ((p->sprite_done_mask & bit) || x > 167) continue;
            if ((x - 8 > 0 ? x - 8 : 0) != p->pixel_x) continue;
            p->sprite_done_mask |= bit;
            if (native || (p->lcdc & 0x02)) {
                const uint32_t c = p->window_active ? p->window_pixel_x : static_cast<uint8_t>(x - 8 + p->scx);
                const uint32_t b = c / 8 + (p->window_active ? 32 : 0);
                if (!(p->sprite_penalty_columns & (1ull << b))) {
                    const int extra = 5 - static_cast<int>(c & 7);
                    if (extra > 0) sum += static_cast<uint32_t>(extra);
                    p->sprite_penalty_columns |= 1ull << b;
                }
                sum += 6;
            }
        }
        if (sum) {
            p->stall_dots = static_cast<uint8_t>(sum - 1);
            return false;
        }
    }

    // 3. Background or window colour.
    uint8_t bg_c = 0, bg_palette = 0, bg_attr = 0;
    if (bg_on) {
        uint8_t row, column;
        bg_source(p, row, column);
        const TileRow t = fetch_tile_row(p, ctx, native, p->window_active, row, column);
        bg_c = tile_pixel(t, column);
        bg_palette = t.attr & 7;
        bg_attr = t.attr;
    }

    // 4. Sprite colour.
    int winner = -1;
    uint8_t obj_c = 0, obj_attr = 0;
    const uint8_t* oam = ctx ? ctx->oam : nullptr;
    if (nsprites && (p->lcdc & 0x02) && oam) {
        const bool by_x = !native || p->opri != 0;
        int best_k = 0;
        for (uint32_t i = 0; i < nsprites; ++i) {
            const int k = p->sprite_x[i] - 8;
            const int dx = p->pixel_x - k;
            if (dx < 0 || dx > 7) continue;
            uint32_t bits;
            uint8_t attr;
            if (!sprite_row(p, ctx, native, i, bits, attr)) continue;
            const uint8_t c = static_cast<uint8_t>((bits >> (2 * dx)) & 3u);
            if (c == 0) continue;
            if (winner < 0 || (by_x && k < best_k)) {
                winner = static_cast<int>(i);
                best_k = k;
                obj_c = c;
                obj_attr = attr;
                if (!by_x) break;
            }
        }
    }

    // 5. Layer choice.
    bool sprite_wins = false;
    if (winner >= 0) {
        if (bg_c == 0) {
            sprite_wins = true;
        } else if (native) {
            sprite_wins = !((p->lcdc & 0x01) && ((bg_attr & 0x80) || (obj_attr & 0x80)));
        } else {
            sprite_wins = !(obj_attr & 0x80);
        }
    }

    // 6. Outputs.
    if (p->ly < GB_SCREEN_HEIGHT) {
        const uint32_t index = p->ly * GB_SCREEN_WIDTH + p->pixel_x;
        if (sprite_wins) {
            const uint8_t palette = native ? (obj_attr & 7) : ((obj_attr >> 4) & 1);
            const uint8_t obp = (obj_attr & 0x10) ? p->obp1 : p->obp0;
            p->framebuffer[index] = native ? obj_c : static_cast<uint8_t>((obp >> (obj_c * 2)) & 3);
            p->color_framebuffer[index] = obj_color(p, s, palette, obj_c, obp);
        } else {
            p->framebuffer[index] = native ? bg_c : static_cast<uint8_t>((p->bgp >> (bg_c * 2)) & 3);
            p->color_framebuffer[index] = bg_color(p, s, bg_palette, bg_c, p->bgp);
        }
    }

    // 7. Next column.
    p->pixel_x++;
    if (p->window_active) p->window_pixel_x++;
    return p->pixel_x >= GB_SCREEN_WIDTH;
}
