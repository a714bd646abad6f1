// Pixel pipeline: mode-3 lengths and rendered scenes checked pixel by pixel
// against a straightforward per-frame model of the layering rules.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "ppu_test_machine.h"

namespace {

// Fields are in OAM byte order and hold raw values: Y is the top row plus 16 and X the left column
// plus 8.
struct Sprite {
    uint8_t y, x, tile, attr;
};

struct Mode3Case {
    const char* name;
    uint32_t model;
    uint8_t lcdc, scx, wx, wy;
    std::vector<Sprite> sprites;
    uint16_t dots;
};

// Line 20 of a frame; returns its mode-3 length and checks the HBlank.
uint16_t mode3_length(const Mode3Case& c) {
    PpuMachine m(c.model);
    for (size_t i = 0; i < c.sprites.size(); ++i) {
        m.ctx->oam[i * 4] = c.sprites[i].y;
        m.ctx->oam[i * 4 + 1] = c.sprites[i].x;
        m.ctx->oam[i * 4 + 2] = c.sprites[i].tile;
        m.ctx->oam[i * 4 + 3] = c.sprites[i].attr;
    }
    m.to_frame_start();
    m.write(0xFF43, c.scx);
    m.write(0xFF4A, c.wy);
    m.write(0xFF4B, c.wx);
    m.write(0xFF40, c.lcdc);
    m.to_line(21);
    // Drawing and HBlank share the 376 dots left after the OAM scan; a longer mode 3 shortens
    // HBlank, down to 0.
    EXPECT_EQ(m.ppu->hblank_dots, m.ppu->mode3_dots >= 376 ? 0 : 376 - m.ppu->mode3_dots);
    return m.ppu->mode3_dots;
}

constexpr uint8_t kOn = 0x93;      // LCD, sprites, background, 8000 data
constexpr uint8_t kWin = 0xB3;     // plus window
constexpr uint8_t kNoObj = 0x91;   // sprites disabled
constexpr uint8_t kTall = 0x97;    // 8x16 sprites
constexpr uint8_t kY20 = 16 + 20;  // an 8-line sprite whose top row is line 20

TEST(PpuRender, ModeThreeLengths) {
    std::vector<Mode3Case> cases;
    for (uint8_t s = 0; s < 8; ++s) cases.push_back({"SCX fine scroll", 0, kOn, s, 0, 0, {}, uint16_t(172 + s)});
    std::vector<Sprite> eleven;
    // Ten sprites count. At offsets 0, 14, 28 and so on their positions within a tile run 0, 6, 4,
    // 2 and repeat, costing 11, 6, 7, 9, 11, 6, 7, 9, 11, 6 dots: 83 in all, and 172 + 83 = 255.
    // The eleventh would add 7 more.
    for (int i = 0; i < 11; ++i) eleven.push_back({kY20, uint8_t(8 + 14 * i), 0, 0});
    // The totals build on 172 dots plus SCX & 7. A window start adds 6. The first sprite over a
    // background tile costs 11 less its column within the tile, with at most 5 taken off; further
    // sprites over the same tile cost 6. X 20 is screen column 12, four pixels into its tile, so
    // 172 + 7 = 179. X 8 and X 12 share a tile: 172 + 11 + 6 = 189. With SCX 3, X 8 gives 172 + 3
    // + 8 = 183.
    const std::vector<Mode3Case> more = {
        {"SCX 13 counts only its fine part", 0, kOn, 13, 0, 0, {}, 177},
        {"window WX 7", 0, kWin, 0, 7, 0, {}, 178},
        {"window WX 7, SCX 3", 0, kWin, 3, 7, 0, {}, 181},
        {"window WX 0, SCX 3 starts one dot cheaper", 0, kWin, 3, 0, 0, {}, 180},
        {"window WX 0, SCX 0", 0, kWin, 0, 0, 0, {}, 178},
        {"window WX 87, SCX 2", 0, kWin, 2, 87, 0, {}, 180},
        {"window WX 166 at the last column", 0, kWin, 0, 166, 0, {}, 178},
        {"window WX 167 never starts", 0, kWin, 0, 167, 0, {}, 172},
        {"window below WY", 0, kWin, 0, 7, 100, {}, 172},
        {"window with BG off on DMG", 0, 0xB2, 0, 7, 0, {}, 172},
        {"one sprite aligned to its tile", 0, kOn, 0, 0, 0, {{kY20, 8, 0, 0}}, 183},
        {"one sprite 4 pixels into a tile", 0, kOn, 0, 0, 0, {{kY20, 20, 0, 0}}, 179},
        {"one sprite, SCX 3", 0, kOn, 3, 0, 0, {{kY20, 8, 0, 0}}, 183},
        {"sprite X 0 pays at pixel 0", 0, kOn, 0, 0, 0, {{kY20, 0, 0, 0}}, 183},
        {"sprite X 167", 0, kOn, 0, 0, 0, {{kY20, 167, 0, 0}}, 178},
        {"sprite X 168 costs nothing", 0, kOn, 0, 0, 0, {{kY20, 168, 0, 0}}, 172},
        {"two sprites same X", 0, kOn, 0, 0, 0, {{kY20, 8, 0, 0}, {kY20, 8, 0, 0}}, 189},
        {"two sprites same tile column", 0, kOn, 0, 0, 0, {{kY20, 8, 0, 0}, {kY20, 12, 0, 0}}, 189},
        {"two sprites in two columns", 0, kOn, 0, 0, 0, {{kY20, 8, 0, 0}, {kY20, 16, 0, 0}}, 194},
        {"eleventh sprite is not charged", 0, kOn, 0, 0, 0, eleven, 255},
        {"sprite off the line", 0, kOn, 0, 0, 0, {{kY20 + 8, 8, 0, 0}}, 172},
        {"8x16 sprite lower half", 0, kTall, 0, 0, 0, {{kY20 - 10, 8, 0, 0}}, 183},
        {"8x8 sprite does not reach", 0, kOn, 0, 0, 0, {{kY20 - 10, 8, 0, 0}}, 172},
        {"DMG sprites disabled", 0, kNoObj, 0, 0, 0, {{kY20, 8, 0, 0}}, 172},
        {"CGB sprites disabled still pay", 1, kNoObj, 0, 0, 0, {{kY20, 8, 0, 0}}, 183},
        {"CGB one sprite", 1, kOn, 0, 0, 0, {{kY20, 8, 0, 0}}, 183},
        {"sprite inside the window", 0, kWin, 0, 7, 0, {{kY20, 16, 0, 0}}, 189},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Mode3Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mode3_length(c), c.dots);
    }
}

TEST(PpuRender, ScxFiveGivesHBlank199) {
    PpuMachine m;
    m.to_frame_start();
    m.write(0xFF43, 5);
    m.to_line(1);
    EXPECT_EQ(m.ppu->mode3_dots, 177);
    EXPECT_EQ(m.ppu->hblank_dots, 199);
}

// ---- A per-frame model of the picture for scenes whose registers stay put.

struct Model {
    // The pointers refer to live machine memory. The model sees the values at the moment pixel()
    // is called, so they must be the same ones the frame was drawn with.
    const GBPpu* p;
    const uint8_t* vram;
    const uint8_t* oam;
    bool native, compat;

    // Combines the two bit planes of a tile row; the byte at the higher address supplies the upper
    // bit. The address wraps inside its 8 KiB bank.
    uint8_t tile_color(uint32_t bank, uint32_t addr, uint32_t bit) const {
        const uint8_t lo = vram[bank * 0x2000 + (addr & 0x1FFF)];
        const uint8_t hi = vram[bank * 0x2000 + ((addr + 1) & 0x1FFF)];
        return static_cast<uint8_t>(((hi >> bit) & 1) * 2 + ((lo >> bit) & 1));
    }
    uint16_t word(const uint8_t* ram, uint32_t i) const { return uint16_t(ram[2 * i] | (ram[2 * i + 1] << 8)); }

    // Expected shade/colour number and RGB555 of pixel (x, y).
    std::pair<uint8_t, uint16_t> pixel(int x, int y) const {
        static const uint16_t dmg[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};
        const uint8_t lcdc = p->lcdc;
        // On native CGB, LCDC bit 0 does not switch the background off; it only affects priority
        // further down.
        const bool bg_on = native || (lcdc & 1);
        // Background or window.
        uint8_t bc = 0, battr = 0;
        if (bg_on) {
            // WX is the window's left edge plus 7. Below 7 the window still starts at column 0 but
            // has lost its first columns: with WX 3, x 0 gives col 0 - (3 - 7) = 4.
            const bool in_window = (lcdc & 0x20) && p->wx <= 166 && y >= p->wy && x >= std::max<int>(p->wx, 7) - 7;
            int row, col;
            uint32_t map;
            if (in_window) {
                // Valid only while the window appears on every line from WY on, because the
                // hardware counts drawn window lines. Scenes with gaps need a test of their own.
                row = y - p->wy;
                col = x - (p->wx - 7);
                map = (lcdc & 0x40) ? 0x1C00 : 0x1800;
            } else {
                row = (y + p->scy) & 255;
                col = (x + p->scx) & 255;
                map = (lcdc & 0x08) ? 0x1C00 : 0x1800;
            }
            const uint32_t at = map + (row / 8) * 32 + col / 8;
            const uint8_t tile = vram[at];
            // The attribute byte sits at the tile number's own offset in bank 1.
            battr = native ? vram[0x2000 + at] : 0;
            int fine = row & 7;
            if (battr & 0x40) fine = 7 - fine;
            // With LCDC bit 4 clear the tile number is signed around 0x1000: 0x80 is -128 and
            // lands at 0x0800, 0x00 at 0x1000.
            const uint32_t base = (lcdc & 0x10) ? tile * 16u : uint32_t(0x1000 + int8_t(tile) * 16);
            // The leftmost pixel is bit 7, so the normal order counts down and a horizontal flip
            // counts up.
            const int bit = (battr & 0x20) ? (col & 7) : 7 - (col & 7);
            bc = tile_color((battr & 8) ? 1 : 0, base + fine * 2, bit);
        }
        // Sprites: the first ten on the line in OAM order.
        const int h = (lcdc & 4) ? 16 : 8;
        int chosen = -1, chosen_x = 0;
        uint8_t oc = 0;
        int seen = 0;
        for (int i = 0; i < 40 && seen < 10; ++i) {
            const int sy = oam[i * 4] - 16, sx = oam[i * 4 + 1] - 8;
            if (y < sy || y >= sy + h) continue;
            // Counted before the column test, so a sprite beside the screen or away from this
            // pixel still uses one of the ten places.
            ++seen;
            if (!(lcdc & 2) || x < sx || x > sx + 7) continue;
            const uint8_t attr = oam[i * 4 + 3];
            int row = y - sy;
            // The flip runs over the full height: in a 16-line sprite row 0 becomes row 15, which
            // also swaps the two tiles.
            if (attr & 0x40) row = h - 1 - row;
            // Bit 0 is dropped for tall sprites. Rows 8 to 15 then run on into the following odd
            // tile through row * 2.
            const uint8_t tile = h == 16 ? (oam[i * 4 + 2] & 0xFE) : oam[i * 4 + 2];
            const int bit = (attr & 0x20) ? (x - sx) : 7 - (x - sx);
            const uint8_t c = tile_color(native && (attr & 8) ? 1 : 0, tile * 16u + row * 2, bit);
            // A transparent pixel does not win, so a sprite of lower priority can show through it.
            if (!c) continue;
            const bool by_x = !native || p->opri;
            // The comparison is strict, so at equal X the earlier OAM entry keeps the pixel.
            if (chosen < 0 || (by_x && sx < chosen_x)) {
                chosen = i;
                chosen_x = sx;
                oc = c;
            }
            // With OAM priority the first opaque sprite in OAM order is final.
            if (!by_x) break;
        }
        bool sprite = chosen >= 0;
        const uint8_t oattr = sprite ? oam[chosen * 4 + 3] : 0;
        // The winner among the sprites is settled before the background is considered. If it is
        // hidden, the background shows, even where another sprite lies beneath it. Background
        // colour 0 hides nothing.
        if (sprite && bc != 0) {
            if (native)
                sprite = !((lcdc & 1) && ((battr & 0x80) || (oattr & 0x80)));
            else
                sprite = !(oattr & 0x80);
        }
        if (sprite) {
            const uint8_t obp = (oattr & 0x10) ? p->obp1 : p->obp0;
            const uint8_t shade = (obp >> (oc * 2)) & 3;
            // Native mode reports the raw colour number and uses the three palette bits; the DMG
            // palette registers play no part.
            if (native) return {oc, word(p->obj_palette_ram, (oattr & 7) * 4 + oc)};
            // Compatibility mode sends the colour through OBP0 or OBP1 first, then uses the shade
            // as an index into the sprite palette chosen by the same attribute bit.
            if (compat) return {shade, word(p->obj_palette_ram, ((oattr >> 4) & 1) * 4 + shade)};
            return {shade, dmg[shade]};
        }
        const uint8_t shade = (p->bgp >> (bc * 2)) & 3;
        if (native) return {bc, word(p->bg_palette_ram, (battr & 7) * 4 + bc)};
        if (compat) return {shade, word(p->bg_palette_ram, shade)};
        return {shade, dmg[shade]};
    }
};

struct SceneCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    uint8_t lcdc, scx, scy, wx, wy, opri;
    int sprites;
    uint32_t seed;
};

void fill_scene(PpuMachine& m, const SceneCase& s) {
    // A fixed seed gives this generator the same sequence everywhere, so a failing scene can be
    // repeated. The order of the draws is part of the scene: inserting one changes everything
    // after it.
    std::mt19937 rng(s.seed);
    for (int i = 0; i < 0x4000; ++i) m.ctx->vram[i] = uint8_t(rng());
    memset(m.ctx->oam, 0, 160);
    for (int i = 0; i < s.sprites; ++i) {
        // The ranges reach past the screen edges. Tops run from -16 to 151 and left edges from -8
        // to 163, so clipped and invisible sprites occur too.
        m.ctx->oam[i * 4] = uint8_t(rng() % 168);
        m.ctx->oam[i * 4 + 1] = uint8_t(rng() % 172);
        m.ctx->oam[i * 4 + 2] = uint8_t(rng());
        m.ctx->oam[i * 4 + 3] = uint8_t(rng());
    }
    // Compatibility scenes keep the palettes loaded by the reset, since those are part of what is
    // being compared.
    if (s.model == 1 && !s.compat)
        for (int i = 0; i < 64; ++i) {
            m.ppu->bg_palette_ram[i] = uint8_t(rng());
            m.ppu->obj_palette_ram[i] = uint8_t(rng());
        }
    m.ppu->opri = s.opri;
    m.write(0xFF42, s.scy);
    m.write(0xFF43, s.scx);
    m.write(0xFF4A, s.wy);
    m.write(0xFF4B, s.wx);
    // The three registers hold different mappings, so using the wrong one shows up. Colour 1
    // becomes shade 1 through BGP, 3 through OBP0 (0x2D) and 0 through OBP1 (0x93).
    m.write(0xFF47, 0xE4);
    m.write(0xFF48, 0x2D);
    m.write(0xFF49, 0x93);
    m.write(0xFF40, s.lcdc);
}

TEST(PpuRender, RandomScenesMatchTheModel) {
    const SceneCase cases[] = {
        {"DMG background, 8800 data, scrolled", 0, 0, 0x81, 77, 201, 0, 0, 0, 0, 1},
        {"DMG background 9C00 map, 8000 data", 0, 0, 0x99, 3, 5, 0, 0, 0, 0, 2},
        {"DMG window 9C00 and sprites", 0, 0, 0xF3, 5, 0, 50, 30, 1, 30, 3},
        {"DMG window WX 3 skips four columns", 0, 0, 0xB1, 0, 0, 3, 10, 1, 0, 4},
        {"DMG 8x16 sprites", 0, 0, 0x97, 0, 0, 0, 0, 1, 40, 5},
        {"DMG background off, sprites on", 0, 0, 0xB2, 0, 0, 7, 0, 1, 40, 6},
        {"CGB attributes, X priority", 1, 0, 0xF3, 7, 4, 20, 12, 1, 40, 7},
        {"CGB attributes, OAM priority", 1, 0, 0xD7, 2, 9, 7, 60, 0, 40, 8},
        {"CGB master priority off", 1, 0, 0xE2, 1, 0, 30, 2, 0, 40, 9},
        {"compatibility palettes", 1, 1, 0xD3, 2, 0, 7, 80, 1, 40, 10},
    };
    for (const SceneCase& s : cases) {
        SCOPED_TRACE(s.name);
        PpuMachine m(s.model, s.compat);
        fill_scene(m, s);
        m.to_frame_start();
        // 154 lines of 456 dots are exactly one frame, so the machine stops at the top of the next
        // one with the finished picture in its buffers.
        m.tick(154 * 456);  // a whole frame drawn with these registers
        const Model model{m.ppu, m.ctx->vram, m.ctx->oam, s.model == 1 && !s.compat, s.model == 1 && s.compat == 1};
        // Stops after five wrong pixels, because one broken rule could otherwise report thousands.
        int bad = 0;
        for (int y = 0; y < 144 && bad < 5; ++y)
            for (int x = 0; x < 160 && bad < 5; ++x) {
                const auto [shade, color] = model.pixel(x, y);
                const uint32_t i = y * 160 + x;
                if (m.ppu->framebuffer[i] != shade || m.ppu->color_framebuffer[i] != color) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(m.ppu->framebuffer[i]) << "/"
                                  << std::hex << m.ppu->color_framebuffer[i] << " want " << std::dec << int(shade)
                                  << "/" << std::hex << color;
                }
            }
    }
}

// ---- Hand-built scenes for the individual rules.

void solid_tile(GBContext* ctx, uint32_t bank, uint32_t tile, uint8_t color) {
    // Writes the same two plane bytes to all eight rows: 0xFF in a plane sets its bit for every
    // pixel of the row.
    for (int r = 0; r < 8; ++r) {
        ctx->vram[bank * 0x2000 + tile * 16 + r * 2] = (color & 1) ? 0xFF : 0x00;
        ctx->vram[bank * 0x2000 + tile * 16 + r * 2 + 1] = (color & 2) ? 0xFF : 0x00;
    }
}

// Takes screen coordinates and adds the OAM offsets, so y 40 and x 40 are stored as 56 and 48.
void put_sprite(GBContext* ctx, int i, int y, int x, uint8_t tile, uint8_t attr) {
    ctx->oam[i * 4] = uint8_t(y + 16);
    ctx->oam[i * 4 + 1] = uint8_t(x + 8);
    ctx->oam[i * 4 + 2] = tile;
    ctx->oam[i * 4 + 3] = attr;
}

// Runs one frame and returns the framebuffer byte at (x, y).
struct Frame {
    // Only reads the current framebuffer through a reference. The caller has to tick the machine
    // over the wanted line first, and the machine must outlive this object.
    PpuMachine& m;
    uint8_t at(int x, int y) const { return m.ppu->framebuffer[y * 160 + x]; }
};

TEST(PpuRender, TallSpritesUseTheEvenTileOnTop) {
    PpuMachine m;
    solid_tile(m.ctx, 0, 4, 1);
    solid_tile(m.ctx, 0, 5, 2);
    // Bit 0 is ignored, so tile 4 supplies the upper half and tile 5 the lower one.
    put_sprite(m.ctx, 0, 40, 40, 5, 0x00);  // odd tile number
    put_sprite(m.ctx, 1, 40, 60, 5, 0x40);  // vertically flipped
    // The reset value 0xFF would turn each sprite colour into shade 3; with 0xE4 the shades equal
    // the colour numbers.
    m.write(0xFF48, 0xE4);
    m.write(0xFF40, 0x97);
    m.to_frame_start();
    m.tick(154 * 456);
    Frame f{m};
    EXPECT_EQ(f.at(40, 40), 1);
    EXPECT_EQ(f.at(47, 47), 1);
    EXPECT_EQ(f.at(40, 48), 2);
    EXPECT_EQ(f.at(40, 55), 2);
    EXPECT_EQ(f.at(40, 56), 0);
    EXPECT_EQ(f.at(60, 40), 2);
    EXPECT_EQ(f.at(60, 55), 1);
}

TEST(PpuRender, FlipsAndPriorities) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t lcdc, opri;
        uint8_t bg_color, bg_attr;
        Sprite a, b;  // OAM entries 0 and 1 (Y, X as screen positions + 16/8)
        int x;        // probed column on line 50
        uint8_t expect;
    };
    // Tile 1: only the leftmost column, colour 3. Tile 2: solid colour 1.
    // Tile 3: solid colour 2. The background uses tile 8 or 9.
    const uint8_t Y = 16 + 50;
    // X 28 covers columns 20 to 27 and X 30 covers 22 to 29, so column 23 lies under both sprites
    // in the overlap cases. Tile 1 is opaque only in its leftmost column, which is why columns 20,
    // 21 and 27 can tell flipping and transparency apart.
    const Case cases[] = {
        {"unflipped leftmost column", 0, 0x93, 1, 0, 0, {Y, 28, 1, 0x00}, {0, 0, 0, 0}, 20, 3},
        {"unflipped, next column transparent", 0, 0x93, 1, 0, 0, {Y, 28, 1, 0x00}, {0, 0, 0, 0}, 21, 0},
        {"X flip moves it right", 0, 0x93, 1, 0, 0, {Y, 28, 1, 0x20}, {0, 0, 0, 0}, 27, 3},
        {"DMG smaller X wins", 0, 0x93, 1, 0, 0, {Y, 30, 2, 0}, {Y, 28, 3, 0}, 23, 2},
        {"DMG same X: lower entry wins", 0, 0x93, 1, 0, 0, {Y, 28, 2, 0}, {Y, 28, 3, 0}, 23, 1},
        {"CGB OAM order: entry 0 wins despite larger X", 1, 0x93, 0, 0, 0, {Y, 30, 2, 0}, {Y, 28, 3, 0}, 23, 1},
        {"CGB OPRI 1: smaller X wins", 1, 0x93, 1, 0, 0, {Y, 30, 2, 0}, {Y, 28, 3, 0}, 23, 2},
        {"transparent pixel lets the other show", 0, 0x93, 1, 0, 0, {Y, 28, 1, 0}, {Y, 28, 3, 0}, 21, 2},
        {"behind-BG sprite over colour 0", 0, 0x93, 1, 0, 0, {Y, 28, 2, 0x80}, {0, 0, 0, 0}, 22, 1},
        {"behind-BG sprite under colour 2", 0, 0x93, 1, 2, 0, {Y, 28, 2, 0x80}, {0, 0, 0, 0}, 22, 2},
        {"DMG BG off: sprites still draw", 0, 0x92, 1, 2, 0, {Y, 28, 2, 0x80}, {0, 0, 0, 0}, 22, 1},
        {"DMG BG off: background shade 0", 0, 0x92, 1, 2, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 22, 0},
        {"CGB BG attribute priority hides sprite", 1, 0x93, 1, 2, 0x80, {Y, 28, 2, 0}, {0, 0, 0, 0}, 22, 2},
        {"CGB BG attribute priority, BG colour 0", 1, 0x93, 1, 0, 0x80, {Y, 28, 2, 0}, {0, 0, 0, 0}, 22, 1},
        {"CGB master priority off: sprite on top", 1, 0x92, 1, 2, 0x80, {Y, 28, 2, 0x80}, {0, 0, 0, 0}, 22, 1},
        {"CGB master priority off keeps the background", 1, 0x92, 1, 2, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 22, 2},
        {"sprites disabled", 0, 0x91, 1, 2, 0, {Y, 28, 1, 0}, {0, 0, 0, 0}, 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model);
        for (int r = 0; r < 8; ++r) {
            // 0x80 in both planes sets only bit 7, giving colour 3 in the leftmost column.
            m.ctx->vram[16 + r * 2] = 0x80;
            m.ctx->vram[16 + r * 2 + 1] = 0x80;
        }
        solid_tile(m.ctx, 0, 2, 1);
        solid_tile(m.ctx, 0, 3, 2);
        solid_tile(m.ctx, 0, 9, c.bg_color);
        for (int i = 0; i < 0x400; ++i) {
            m.ctx->vram[0x1800 + i] = 9;
            // This is bank 1 at the map's offset, where CGB mode finds the background attributes.
            m.ctx->vram[0x3800 + i] = c.bg_attr;
        }
        m.ctx->oam[0] = c.a.y;
        m.ctx->oam[1] = c.a.x;
        m.ctx->oam[2] = c.a.tile;
        m.ctx->oam[3] = c.a.attr;
        m.ctx->oam[4] = c.b.y;
        m.ctx->oam[5] = c.b.x;
        m.ctx->oam[6] = c.b.tile;
        m.ctx->oam[7] = c.b.attr;
        m.ppu->opri = c.opri;
        m.write(0xFF47, 0xE4);
        // Shades then equal colour numbers, so one expected value suits both consoles; native CGB
        // stores the colour number in the framebuffer.
        m.write(0xFF48, 0xE4);
        m.write(0xFF40, c.lcdc);
        m.to_frame_start();
        m.tick(154 * 456);
        EXPECT_EQ(Frame{m}.at(c.x, 50), c.expect);
    }
}

TEST(PpuRender, EleventhSpriteIsNotDrawn) {
    PpuMachine m;
    solid_tile(m.ctx, 0, 2, 3);
    // The sprites start at columns 0, 10 and so on up to 100, all on the same eight lines. Column
    // 95 belongs to the tenth and 100 to 107 to the eleventh, which the limit drops on each of
    // those lines.
    for (int i = 0; i < 11; ++i) put_sprite(m.ctx, i, 30, 10 * i, 2, 0);
    m.write(0xFF48, 0xE4);
    m.write(0xFF40, 0x93);
    m.to_frame_start();
    m.tick(154 * 456);
    EXPECT_EQ(Frame{m}.at(95, 30), 3);
    EXPECT_EQ(Frame{m}.at(100, 30), 0);
    EXPECT_EQ(Frame{m}.at(105, 37), 0);
}

TEST(PpuRender, WindowLineCounterSkipsLinesWithoutWindow) {
    // Window rows are told apart by tile: window map row k uses tile k + 1,
    // whose pixels encode its row.
    auto build = [](PpuMachine& m) {
        for (int t = 1; t <= 18; ++t)
            for (int r = 0; r < 8; ++r) {
                // The values t * 8 + r run from 8 to 151 without repeats, so each of the 144
                // window rows has its own pattern and a shift of a single row is noticed.
                m.ctx->vram[t * 16 + r * 2] = uint8_t(t * 8 + r);
                m.ctx->vram[t * 16 + r * 2 + 1] = uint8_t(0xA5 ^ (t * 8 + r));
            }
        for (int row = 0; row < 18; ++row)
            for (int col = 0; col < 32; ++col) m.ctx->vram[0x1C00 + row * 32 + col] = uint8_t(row + 1);
        m.write(0xFF47, 0xE4);
        m.write(0xFF4A, 0);
        m.write(0xFF4B, 7);
        m.write(0xFF40, 0xF1);
        m.to_frame_start();
    };
    PpuMachine plain, gapped;
    build(plain);
    build(gapped);
    plain.tick(154 * 456);
    // The call moves ahead by ten lines each time. Together with the last tick that makes 10 + 10
    // + 134 = 154 lines, so both machines have run a whole frame.
    gapped.to_line(10);
    gapped.write(0xFF40, 0xD1);  // window off for lines 10-19
    gapped.to_line(10);
    gapped.write(0xFF40, 0xF1);
    gapped.tick(134 * 456);
    EXPECT_EQ(gapped.ppu->window_line, 0);  // reset for the new frame
    for (int x = 0; x < 160; ++x) {
        ASSERT_EQ(gapped.ppu->framebuffer[20 * 160 + x], plain.ppu->framebuffer[10 * 160 + x]) << x;
        ASSERT_EQ(gapped.ppu->framebuffer[143 * 160 + x], plain.ppu->framebuffer[133 * 160 + x]) << x;
    }
}

TEST(PpuRender, WindowLatchHoldsForTheRestOfTheFrame) {
    // WY matches on line 30 only (it is moved away afterwards); the window
    // still starts on every later line.
    PpuMachine m;
    solid_tile(m.ctx, 0, 1, 3);
    for (int i = 0; i < 0x400; ++i) m.ctx->vram[0x1C00 + i] = 1;
    m.write(0xFF47, 0xE4);
    m.write(0xFF4A, 30);
    // WX 87 puts the left edge at column 80, which is why columns 79 and 80 are probed.
    m.write(0xFF4B, 87);
    m.write(0xFF40, 0xF1);
    m.to_frame_start();
    m.to_line(31);
    m.write(0xFF4A, 200);
    m.to_line(100);
    Frame f{m};
    EXPECT_EQ(f.at(79, 29), 0);
    EXPECT_EQ(f.at(80, 29), 0);
    EXPECT_EQ(f.at(79, 30), 0);
    EXPECT_EQ(f.at(80, 30), 3);
    EXPECT_EQ(f.at(80, 120), 3);
    EXPECT_EQ(m.ppu->window_triggered, 1);
}

// WY written equal to LY in the middle of a visible line: raster code (a
// colour role-playing game's dialog box) moves the window there from its LYC
// handler. The window's first tile row is colour 3, the rest colour 2, the
// background colour 0, so the rows show where the window started and which of
// its lines they draw.
struct MidLineWyCase {
    const char* name;
    int line;     // line of the write
    int dot;      // dot of that line
    uint8_t wy;   // value written
    uint8_t wx;
    int first_row;  // first row that shows the window, -1 none
};

TEST(PpuRender, MidLineWyWriteEqualToLyOpensTheWindow) {
    // The dots are built from 80 for the OAM scan, 12 before the first pixel and then about one
    // per pixel. Dot 80 + 12 + 100 is near column 100, already past the window edge at 80 for WX
    // 87. Dot 80 + 12 + 40 is near column 40, still short of column 120 for WX 127, so that line
    // can open the window itself.
    const MidLineWyCase cases[] = {
        // Drawing has passed pixel 0: the window starts with the next line.
        {"mode 3 past WX 7", 95, 155, 95, 7, 96},
        {"mode 3 past WX 87", 70, 80 + 12 + 100, 70, 87, 71},
        // Drawing has not reached WX: the window starts at WX on this line.
        {"mode 3 before WX 127", 50, 80 + 12 + 40, 50, 127, 50},
        {"HBlank", 60, 300, 60, 7, 61},
        {"last line", 143, 300, 143, 7, -1},  // nothing is drawn after it
        {"OAM scan", 60, 40, 60, 7, 60},      // the mode-3 start sees it too
        {"LY past WY", 60, 155, 59, 7, -1},
        {"LY before WY", 60, 155, 61, 7, 61},  // the next line's mode-3 start
    };
    for (const MidLineWyCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m;
        solid_tile(m.ctx, 0, 1, 3);
        solid_tile(m.ctx, 0, 2, 2);
        // The first 32 map entries are the window's top tile row. Its colour 3 differs from the
        // colour 2 below, which reveals the window line being drawn.
        for (int i = 0; i < 0x400; ++i) m.ctx->vram[0x1C00 + i] = i < 32 ? 1 : 2;
        m.write(0xFF47, 0xE4);
        // No visible line matches 200, so the window stays closed until the write under test.
        m.write(0xFF4A, 200);
        m.write(0xFF4B, c.wx);
        m.write(0xFF40, 0xF1);
        m.to_frame_start();
        m.tick(c.line * 456 + c.dot);
        m.write(0xFF4A, c.wy);
        m.tick(144 * 456 - (c.line * 456 + c.dot));  // to VBlank
        ASSERT_EQ(m.ppu->ly, 144);
        const int start_x = c.wx - 7;
        Frame f{m};
        for (int y = 0; y < 144; ++y) {
            const bool window_row = c.first_row >= 0 && y >= c.first_row;
            for (int x = 0; x < 160; ++x) {
                int want = 0;
                // Window lines count from the first row shown, not from WY. With a first row of
                // 96, rows 96 to 103 are colour 3 and the rows from 104 on are colour 2.
                if (window_row && x >= start_x) want = y - c.first_row < 8 ? 3 : 2;
                ASSERT_EQ(f.at(x, y), want) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(PpuRender, WyWriteOutsideVisibleLinesSetsNoLatch) {
    PpuMachine m;
    m.write(0xFF4A, 200);  // never met on the frame's lines
    m.write(0xFF40, 0xF1);
    m.to_frame_start();
    m.to_line(150);
    ASSERT_EQ(m.ppu->window_y_latch, 0);
    m.tick(100);
    m.write(0xFF4A, 150);  // VBlank
    EXPECT_EQ(m.ppu->window_y_latch, 0);
    m.tick(3 * 456 + 4);  // line 153, LY reads 0
    ASSERT_EQ(m.ppu->ly, 0);
    m.write(0xFF4A, 0);
    EXPECT_EQ(m.ppu->window_y_latch, 0);
    m.write(0xFF40, 0x71);  // LCD off: LY 0
    // Writing 1 first makes the following 0 a real change to a matching value, with LY held at 0
    // by the switched-off LCD.
    m.write(0xFF4A, 1);
    m.write(0xFF4A, 0);
    EXPECT_EQ(m.ppu->window_y_latch, 0);
}

TEST(PpuRender, TileDataSelect8800) {
    PpuMachine m;
    solid_tile(m.ctx, 0, 0x80, 2);   // 0x0800: tile 0x80 in both modes
    solid_tile(m.ctx, 0, 0x100, 3);  // 0x1000: tile 0x00 in 8800 mode
    // The first two map entries select one tile from each side of the signed range, so column 0
    // tests a negative number and column 8 tests zero.
    m.ctx->vram[0x1800] = 0x80;
    m.ctx->vram[0x1801] = 0x00;
    m.write(0xFF47, 0xE4);
    m.write(0xFF40, 0x81);
    m.to_frame_start();
    m.tick(154 * 456);
    EXPECT_EQ(Frame{m}.at(0, 0), 2);
    EXPECT_EQ(Frame{m}.at(8, 0), 3);
}

TEST(PpuRender, OamChangesDuringModeThree) {
    // Tile and attributes are read per pixel; X and Y were taken at selection.
    PpuMachine m;
    solid_tile(m.ctx, 0, 2, 1);
    solid_tile(m.ctx, 0, 3, 3);
    put_sprite(m.ctx, 0, 60, 100, 2, 0);
    m.write(0xFF48, 0xE4);
    m.write(0xFF40, 0x93);
    m.to_frame_start();
    m.to_line(60);
    // The sprite starts at column 100, so the writes come after sprite selection for this line but
    // before its pixels are drawn.
    m.tick(80 + 12 + 50);  // drawing, pixel about 50
    ASSERT_EQ(m.ppu->mode, 3u);
    m.ctx->oam[2] = 3;    // new tile
    m.ctx->oam[1] = 8;    // new X: ignored on this line
    m.to_line(1);
    Frame f{m};
    EXPECT_EQ(f.at(100, 60), 3);
    EXPECT_EQ(f.at(0, 60), 0);
    // X 8 is screen column 0; the new position takes effect with the next line's selection.
    EXPECT_EQ(f.at(0, 61), 3);
}

}  // namespace
