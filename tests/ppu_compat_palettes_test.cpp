// Compatibility palettes chosen from synthetic cartridge headers.
#include <gtest/gtest.h>
#include <vector>
#include "ppu_test_machine.h"

namespace {

// A 32 KiB image whose title bytes sum to `checksum`, with the given fourth
// title letter and licensee bytes.
std::vector<uint8_t> header(uint8_t checksum, uint8_t fourth, uint8_t old_licensee, const char* new_licensee = "00",
                            uint8_t cgb_flag = 0x00) {
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x137] = fourth;
    rom[0x143] = cgb_flag;
    rom[0x144] = uint8_t(new_licensee[0]);
    rom[0x145] = uint8_t(new_licensee[1]);
    rom[0x14B] = old_licensee;
    // The first title byte absorbs whatever is left, modulo 256, so a case can pick its sum and
    // its fourth letter independently. For sum 0x88 with 'Q' (0x51) and flag 0 it becomes 0x37.
    // With flag 0x80 it wraps to 0xB7, and 0xB7 + 0x51 + 0x80 = 0x188, which is 0x88 again in
    // eight bits. The licensee bytes are not subtracted because they do not count towards the sum.
    rom[0x134] = uint8_t(checksum - fourth - cgb_flag);
    return rom;
}

TEST(PpuCompatPalettes, CombinationFromHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        uint8_t combination;
    };
    // A result of 0 means either a miss or the genuine entry 0, so a rejected licensee, an unknown
    // checksum and a duplicate without a matching letter all end in the same default. The fourth
    // letter matters only for checksums shared by several entries: 0xB3 gives 0x24, 0x11 or 0x1D
    // for B, U or R, while the unique ones are tested with an arbitrary 'Q'.
    const Case cases[] = {
        {"unique checksum 0x88", header(0x88, 'Q', 0x01), 0x04},
        {"unique checksum 0x58 (bit 7 of the entry ignored)", header(0x58, 'Q', 0x01), 0x07},
        {"unique checksum 0x43", header(0x43, 'Q', 0x01), 0x1A},
        {"new licensee code 01", header(0x88, 'Q', 0x33, "01"), 0x04},
        {"new licensee code 02", header(0x88, 'Q', 0x33, "02"), 0},
        {"other old licensee", header(0x88, 'Q', 0x02), 0},
        {"unknown checksum", header(0x02, 'Q', 0x01), 0},
        {"checksum 0 is entry 0", header(0x00, 'Q', 0x01), 0},
        {"duplicate 0xB3 with B", header(0xB3, 'B', 0x01), 0x24},
        {"duplicate 0xB3 with U", header(0xB3, 'U', 0x01), 0x11},
        {"duplicate 0xB3 with R", header(0xB3, 'R', 0x01), 0x1D},
        {"duplicate 0xB3 with no matching letter", header(0xB3, 'Z', 0x01), 0},
        {"duplicate 0x46 with E", header(0x46, 'E', 0x01), 0x16},
        {"duplicate 0x46 with R", header(0x46, 'R', 0x01), 0x2E},
        {"duplicate 0xBF with space", header(0xBF, ' ', 0x01), 0x18},
        {"duplicate 0xBF with C", header(0xBF, 'C', 0x01), 0x22},
        {"duplicate 0x0D with E", header(0x0D, 'E', 0x01), 0x17},
        {"checksum includes the CGB flag byte", header(0x88, 'Q', 0x01, "00", 0x80), 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ppu_compat_palette_combination(c.rom.data(), c.rom.size()), c.combination);
    }
    // The CGB flag is part of the sum: the same title bytes with another flag
    // miss the entry.
    std::vector<uint8_t> rom = header(0x88, 'Q', 0x01);
    // Set after header() has balanced the sum, so the total moves from 0x88 to 0x08.
    rom[0x143] = 0x80;
    EXPECT_EQ(ppu_compat_palette_combination(rom.data(), rom.size()), 0);
    // Too short for a header.
    EXPECT_EQ(ppu_compat_palette_combination(rom.data(), 0x14B), 0);
    // A null image must give 0 even though the size claims a full header.
    EXPECT_EQ(ppu_compat_palette_combination(nullptr, 0x8000), 0);
}

// Reads little-endian colours; first and count are in colours, not bytes. words(ram, 4, 4)
// therefore covers bytes 8 to 15, the second palette.
std::vector<uint16_t> words(const uint8_t* ram, int first, int count) {
    std::vector<uint16_t> out;
    for (int i = 0; i < count; ++i) out.push_back(uint16_t(ram[2 * (first + i)] | (ram[2 * (first + i) + 1] << 8)));
    return out;
}

TEST(PpuCompatPalettes, ResetFillsPaletteRam) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::vector<uint16_t> obj0, obj1, bg0;
    };
    // The starting words in the notes below are in the order OBJ 0, OBJ 1, BG. Combination 22
    // starts one word ahead of the colours combination 0 uses for its sprites, so it yields
    // 0x0000, 0x7FFF, 0x421F, 0x1CF2: a start need not fall on a four-colour boundary.
    const Case cases[] = {
        {"combination 0", header(0x02, 'Q', 0x01), {0x7FFF, 0x421F, 0x1CF2, 0x0000}, {0x7FFF, 0x421F, 0x1CF2, 0x0000},
         {0x7FFF, 0x1BEF, 0x6180, 0x0000}},
        // Entry 1 (checksum 0x88): combination 4, starting words 0x24 0x24 0x24.
        {"combination 4", header(0x88, 'Q', 0x01), {0x7E74, 0x03FF, 0x0180, 0x0000},
         {0x7E74, 0x03FF, 0x0180, 0x0000}, {0x7E74, 0x03FF, 0x0180, 0x0000}},
        // Entry 93 (0xB3, 'R'): combination 29, starting words 0x48 0x58 0x48.
        {"combination 29", header(0xB3, 'R', 0x01), {0x7FFF, 0x03EA, 0x011F, 0x0000},
         {0x7FFF, 0x7EEB, 0x001F, 0x7C00}, {0x7FFF, 0x03EA, 0x011F, 0x0000}},
        // Entry 66 (0x46, 'E'): combination 22, starting words 0x0F 0x0F 0x2C (unaligned).
        {"combination 22", header(0x46, 'E', 0x01), {0x0000, 0x7FFF, 0x421F, 0x1CF2},
         {0x0000, 0x7FFF, 0x421F, 0x1CF2}, {0x7ED6, 0x4BFF, 0x2175, 0x0000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(1, 1);
        std::vector<uint8_t> rom = c.rom;
        // The machine borrows the local vector only for the reset. Its own image is put back
        // afterwards because rom is destroyed before m, which would otherwise be left with a
        // dangling pointer.
        uint8_t* saved_rom = m.ctx->rom;
        const uint64_t saved_size = m.ctx->rom_size;
        m.ctx->rom = rom.data();
        m.ctx->rom_size = rom.size();
        // A non-zero fill proves that the zeros checked at the end were written by the reset and
        // were not simply there before.
        memset(m.ppu->bg_palette_ram, 0xAA, 64);
        memset(m.ppu->obj_palette_ram, 0xAA, 64);
        ppu_reset(m.ppu, m.ctx);
        m.ctx->rom = saved_rom;
        m.ctx->rom_size = saved_size;
        EXPECT_EQ(words(m.ppu->obj_palette_ram, 0, 4), c.obj0);
        EXPECT_EQ(words(m.ppu->obj_palette_ram, 4, 4), c.obj1);
        EXPECT_EQ(words(m.ppu->bg_palette_ram, 0, 4), c.bg0);
        // Two sprite palettes of eight bytes are filled, but only one for the background, hence
        // the different starting offsets of the zero checks.
        for (int i = 16; i < 64; ++i) EXPECT_EQ(m.ppu->obj_palette_ram[i], 0) << i;
        for (int i = 8; i < 64; ++i) EXPECT_EQ(m.ppu->bg_palette_ram[i], 0) << i;
    }
}

TEST(PpuCompatPalettes, PixelsUseShadesThroughThePalettes) {
    PpuMachine m(1, 1);  // no image: combination 0
    // Register value 0xE4 maps each colour number to the same shade, so colour 1 becomes shade 1
    // and picks the second background colour.
    EXPECT_EQ(resolve_bg_color(m.ppu, m.ctx, 5, 1, 0xE4), 0x1BEF);  // palette number ignored
    EXPECT_EQ(resolve_bg_color(m.ppu, m.ctx, 0, 0, 0x1B), 0x0000);  // shade 3
    EXPECT_EQ(resolve_obj_color(m.ppu, m.ctx, 1, 2, 0xE4), 0x1CF2);
    EXPECT_EQ(resolve_obj_color(m.ppu, m.ctx, 0, 3, 0x00), 0x7FFF);  // shade 0
    PpuMachine dmg(0);
    EXPECT_EQ(resolve_bg_color(dmg.ppu, dmg.ctx, 0, 3, 0xE4), 0x0841);
    EXPECT_EQ(resolve_obj_color(dmg.ppu, dmg.ctx, 1, 1, 0xE4), 0x32EE);
    EXPECT_EQ(resolve_bg_color(dmg.ppu, nullptr, 0, 2, 0xE4), 0x2A66);  // no context: DMG
    // In native mode the colour number indexes palette RAM directly: palette 3, colour 2 is at
    // byte 2 * (3 * 4 + 2) = 28. The register argument 0 would turn every colour into shade 0 if
    // it were applied.
    PpuMachine cgb(1);
    cgb.ppu->bg_palette_ram[2 * (3 * 4 + 2)] = 0x34;
    cgb.ppu->bg_palette_ram[2 * (3 * 4 + 2) + 1] = 0x92;  // bit 15 kept as stored
    EXPECT_EQ(resolve_bg_color(cgb.ppu, cgb.ctx, 3, 2, 0), 0x9234);
}

}  // namespace
