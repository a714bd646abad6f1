// Reset state, register ports, palette data ports and the I/O copies.
#include <gtest/gtest.h>
#include <vector>
#include "ppu_test_machine.h"

namespace {

// Pins the exact byte count, so a change to the record that alters its size fails here.
TEST(PpuRegisters, RecordSizeIsTheSavestateBlock) { EXPECT_EQ(ppu_record_size(), 161520u); }

TEST(PpuRegisters, ResetStatePerConsole) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t compat;
        uint8_t dma, opri;
        uint16_t color;
        uint32_t argb;
        uint8_t palette_byte0, palette_byte1;
    };
    // Compatibility mode is a mixture: DMA starts at 0x00 and palette RAM is filled as on a CGB,
    // while OPRI and the start-up picture are those of the DMG. The palette bytes 0xFF, 0x7F are
    // the little-endian form of 0x7FFF.
    const Case cases[] = {
        {"DMG", 0, 0, 0xFF, 1, 0x67DC, 0xFFE0F8D0, 0x00, 0x00},
        {"native CGB", 1, 0, 0x00, 0, 0x7FFF, 0xFFFFFFFF, 0xFF, 0x7F},
        {"compatibility", 1, 1, 0x00, 1, 0x67DC, 0xFFE0F8D0, 0xFF, 0x7F},  // combination 0 starts with 7FFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuMachine m(c.model, c.compat);
        const GBPpu* p = m.ppu;
        EXPECT_EQ(p->lcdc, 0x91);
        EXPECT_EQ(p->stat, 0x81);
        EXPECT_EQ(p->ly, 145);
        EXPECT_EQ(p->line_counter, 145);
        EXPECT_EQ(p->dma, c.dma);
        EXPECT_EQ(p->bgp, 0xFC);
        EXPECT_EQ(p->obp0, 0xFF);
        EXPECT_EQ(p->obp1, 0xFF);
        EXPECT_EQ(p->bgpi, 0xC0);
        EXPECT_EQ(p->obpi, 0xC0);
        EXPECT_EQ(p->opri, c.opri);
        EXPECT_EQ(p->mode, 1u);
        EXPECT_EQ(p->visible_mode, 1);
        EXPECT_EQ(p->irq_mode, 1);
        EXPECT_EQ(p->mode_cycles, 4u);
        // The two lengths add up to 376, which is a 456-dot line less the 80 dots of the OAM scan.
        EXPECT_EQ(p->mode3_dots, 172);
        EXPECT_EQ(p->hblank_dots, 204);
        EXPECT_EQ(p->sprite_height, 8);
        const uint8_t snapshot[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
        EXPECT_EQ(0, memcmp(p->mode3_register_snapshot, snapshot, 8));
        // A step of 311 is two rows less nine columns, so the samples drift across the picture and
        // do not stay in one column.
        for (uint32_t i = 0; i < GB_SCREEN_PIXELS; i += 311) {
            EXPECT_EQ(p->framebuffer[i], 0);
            EXPECT_EQ(p->color_framebuffer[i], c.color);
            EXPECT_EQ(p->rgb_framebuffer[i], c.argb);
        }
        EXPECT_EQ(p->bg_palette_ram[0], c.palette_byte0);
        EXPECT_EQ(p->bg_palette_ram[1], c.palette_byte1);
        const uint8_t* io = m.ctx->io;
        // The I/O copies hold what a read returns, not the raw fields. OPRI has one real bit and
        // the others read as 1, so 0 appears as 0xFE and 1 as 0xFF.
        const uint8_t expect_io[][2] = {{0x40, 0x91}, {0x41, 0x81}, {0x44, 145},  {0x46, c.dma},
                                        {0x47, 0xFC}, {0x48, 0xFF}, {0x68, 0xC0}, {0x6A, 0xC0},
                                        {0x6C, static_cast<uint8_t>(c.opri | 0xFE)}};
        for (const auto& e : expect_io) EXPECT_EQ(io[e[0]], e[1]) << "I/O " << std::hex << int(e[0]);
    }
    // The DMG start-up picture is a fixed value, not the conversion of its colour.
    EXPECT_NE(ppu_rgb555_to_argb(0x67DC), 0xFFE0F8D0u);
}

TEST(PpuRegisters, InitWithoutContextIsDmg) {
    // The 0xAA fill makes any field that ppu_init leaves untouched visible, including the reserved
    // bytes.
    std::vector<uint8_t> storage(sizeof(GBPpu) + 16, 0xAA);
    GBPpu* p = reinterpret_cast<GBPpu*>(storage.data());
    ppu_init(p);
    EXPECT_EQ(p->dma, 0xFF);
    EXPECT_EQ(p->opri, 1);
    EXPECT_EQ(p->color_framebuffer[100], 0x67DC);
    // The bytes are ORed together, so a single non-zero one fails the check.
    EXPECT_EQ(p->reserved_25[0] | p->reserved_82[0] | p->reserved_69222[0] | p->reserved_161513[6], 0);
    EXPECT_EQ(p->bg_palette_ram[5], 0);
}

TEST(PpuRegisters, ColourConversion) {
    // Red sits in the low five bits and blue in the high ones. Each channel is value * 255 / 31
    // rounded down: in 0x67DC red 28 gives 230 (0xE6), green 30 gives 246 (0xF6) and blue 25 gives
    // 205 (0xCD). Bit shifting would give 0xE7 for that red. Bit 15 has no effect, so 0xFFFF and
    // 0x7FFF are both white.
    const struct {
        uint16_t in;
        uint32_t out;
    } cases[] = {
        {0x0000, 0xFF000000}, {0x7FFF, 0xFFFFFFFF}, {0xFFFF, 0xFFFFFFFF}, {0x001F, 0xFFFF0000},
        {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000}, {0x67DC, 0xFFE6F6CD},
    };
    for (const auto& c : cases) EXPECT_EQ(ppu_rgb555_to_argb(c.in), c.out) << std::hex << c.in;
}

TEST(PpuRegisters, ReadsAndWrites) {
    struct Case {
        uint16_t address;
        uint8_t value;
        uint8_t read_back;
        uint8_t io_copy;
    };
    // Three ports do not return what was written. LY ignores the write and stays at 145. The
    // palette index ports read bit 6 as 1, so 0x85 becomes 0xC5. STAT takes only the four enable
    // bits: 0x78, plus bit 7 read as 1, plus mode 1, gives 0xF9.
    const Case cases[] = {
        {0xFF42, 0x12, 0x12, 0x12}, {0xFF43, 0x34, 0x34, 0x34}, {0xFF44, 0x56, 145, 145},
        {0xFF46, 0xC1, 0xC1, 0xC1}, {0xFF47, 0x1B, 0x1B, 0x1B}, {0xFF48, 0x2C, 0x2C, 0x2C},
        {0xFF49, 0x3D, 0x3D, 0x3D}, {0xFF4A, 0x4E, 0x4E, 0x4E}, {0xFF4B, 0x5F, 0x5F, 0x5F},
        {0xFF68, 0xFF, 0xFF, 0xFF}, {0xFF6A, 0x85, 0xC5, 0xC5}, {0xFF41, 0xFF, 0xF9, 0xF9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        PpuMachine m;
        m.write(c.address, c.value);
        EXPECT_EQ(m.read(c.address), c.read_back);
        EXPECT_EQ(m.ctx->io[c.address - 0xFF00], c.io_copy);
    }
    PpuMachine m;
    m.write(0xFF68, 0xFF);
    // The stored index has bit 6 clear although the port reads it as 1, so field and I/O copy
    // differ on purpose.
    EXPECT_EQ(m.ppu->bgpi, 0xBF);
    // STAT: bit 7 survives until the first write; the mode and coincidence
    // bits are the machine's.
    EXPECT_EQ(m.ppu->stat & 0x80, 0x80);
    m.write(0xFF41, 0x07);
    EXPECT_EQ(m.ppu->stat & 0x80, 0);
    EXPECT_EQ(m.read(0xFF41) & 0x80, 0x80);
    EXPECT_EQ(m.read(0xFF41) & 0x03, 1);
    // Addresses that belong to no register here read as 0xFF.
    EXPECT_EQ(m.read(0x1234), 0xFF);
    EXPECT_EQ(m.read(0xFF4C), 0xFF);
}

TEST(PpuRegisters, PaletteDataPorts) {
    PpuMachine m(1);
    // Auto-increment wraps at 0x3F and keeps bit 7.
    m.write(0xFF68, 0xBF);
    // The write goes to index 0x3F first and the index advances afterwards. 0x3F + 1 wraps to 0
    // inside the low six bits, leaving 0x80 in the field and 0xC0 in the I/O copy.
    m.write(0xFF69, 0x12);
    EXPECT_EQ(m.ppu->bg_palette_ram[0x3F], 0x12);
    EXPECT_EQ(m.ppu->bgpi, 0x80);
    EXPECT_EQ(m.ctx->io[0x68], 0xC0);
    m.write(0xFF69, 0x34);
    m.write(0xFF69, 0x56);
    EXPECT_EQ(m.ppu->bg_palette_ram[0], 0x34);
    EXPECT_EQ(m.ppu->bg_palette_ram[1], 0x56);
    // Without auto-increment the index stays.
    m.write(0xFF6A, 0x05);
    m.write(0xFF6B, 0x77);
    // Lands on byte 5 again and replaces 0x77, since bit 7 of the index is clear.
    m.write(0xFF6B, 0x78);
    EXPECT_EQ(m.ppu->obj_palette_ram[5], 0x78);
    EXPECT_EQ(m.ppu->obpi, 0x05);
    m.write(0xFF68, 0x00);
    EXPECT_EQ(m.read(0xFF69), 0x34);

    // Mode 3: writes are dropped but still advance; reads show 0xFF once
    // STAT shows mode 3 (three dots in).
    m.to_frame_start();
    // The internal mode changes at dot 80, but STAT follows three dots later. The data ports obey
    // STAT for reads, so dots 80 and 82 still return the byte and dot 83 returns 0xFF.
    m.tick(80);
    ASSERT_EQ(m.ppu->mode, 3u);
    EXPECT_EQ(m.read(0xFF69), 0x34);  // STAT still shows mode 2
    m.tick(2);
    EXPECT_EQ(m.read(0xFF69), 0x34);
    m.tick(1);
    EXPECT_EQ(m.read(0xFF69), 0xFF);
    EXPECT_EQ(m.read(0xFF6B), 0xFF);
    // Index 2 with auto-increment: the data is lost, yet the index must still move to 3, giving
    // 0x83.
    m.write(0xFF68, 0x82);
    m.write(0xFF69, 0xEE);
    EXPECT_NE(m.ppu->bg_palette_ram[2], 0xEE);
    EXPECT_EQ(m.ppu->bgpi, 0x83);
    m.tick(456 - 83);
    m.write(0xFF68, 0x02);
    EXPECT_NE(m.read(0xFF69), 0xEE);
}

TEST(PpuRegisters, LcdOffAndOn) {
    PpuMachine m;
    m.to_frame_start();
    m.tick(30 * 456 + 100);
    // These fields are set by hand so that the clearing done by switching the LCD off can be seen.
    m.ppu->window_line = 5;
    m.ppu->window_triggered = 1;
    m.ppu->window_y_latch = 1;
    m.ppu->frame_ready = 1;
    m.write(0xFF41, 0x40);
    m.write(0xFF40, 0x11);  // off
    EXPECT_EQ(m.ppu->ly, 0);
    EXPECT_EQ(m.ppu->mode, 0u);
    EXPECT_EQ(m.ppu->stat & 3, 0);
    EXPECT_EQ(m.ppu->frame_ready, 0);
    EXPECT_EQ(m.ppu->window_line, 0);
    EXPECT_EQ(m.ctx->io[0x44], 0);
    EXPECT_EQ(m.ppu->lcd_startup_state, 0);

    // While off, STAT and LYC writes store bits only and raise nothing.
    m.iflag() = 0;
    m.write(0xFF45, 0x00);
    // 0x48 enables the LY=LYC and HBlank sources. LY and LYC are both 0 and the mode is 0, so both
    // conditions would hold if the LCD were on.
    m.write(0xFF41, 0x48);
    EXPECT_EQ(m.iflag(), 0);
    EXPECT_EQ(m.ppu->stat & 0x04, 0);

    // On: LYC 0 matches at once; the HBlank source is enabled too, so the
    // line rises and requests.
    m.write(0xFF40, 0x91);
    EXPECT_EQ(m.ppu->lcd_startup_state, 1);
    // Mode bits 0 plus the coincidence bit: the first line after switching on does not show mode 2
    // at its start.
    EXPECT_EQ(m.ppu->stat & 0x07, 0x04);
    EXPECT_EQ(m.iflag() & 2, 2);
    EXPECT_EQ(m.ppu->mode3_dots, 172);
    EXPECT_EQ(m.ppu->hblank_dots, 204);

    // An LCDC write with bit 7 unchanged only stores.
    m.tick(10);
    const uint32_t cycles = m.ppu->mode_cycles;
    // Only bit 1 differs from 0x91. The position in the line must not move, or every LCDC write
    // during a frame would disturb the timing.
    m.write(0xFF40, 0x93);
    EXPECT_EQ(m.ppu->lcdc, 0x93);
    EXPECT_EQ(m.ppu->mode_cycles, cycles);
    EXPECT_EQ(m.ppu->lcd_startup_state, 1);
}

TEST(PpuRegisters, StatAndLycWritesWhileOn) {
    PpuMachine m;
    m.to_frame_start();
    m.tick(10 * 456 + 100);  // line 10, mode 3
    m.iflag() = 0;
    // The coincidence bit follows the comparison even while its interrupt source is disabled.
    m.write(0xFF45, 10);
    EXPECT_EQ(m.ppu->stat & 0x04, 0x04);
    EXPECT_EQ(m.iflag(), 0);  // LY=LYC not enabled
    // Enabling the source while the condition already holds raises the STAT line, and that rising
    // edge makes the request.
    m.write(0xFF41, 0x40);
    EXPECT_EQ(m.iflag() & 2, 2);
    EXPECT_EQ(m.ppu->stat_irq_state, 1);
    EXPECT_EQ(m.ctx->io[0x41], 0xC7);  // read value: bit 7, enable, coincidence, mode 3
    m.iflag() = 0;
    // The line has to fall before it can request again: requests come from rising edges, not from
    // the level. Moving LYC to 11 and back to 10 produces the second one.
    m.write(0xFF45, 11);  // line falls
    EXPECT_EQ(m.ppu->stat & 0x04, 0);
    EXPECT_EQ(m.ppu->stat_irq_state, 0);
    m.write(0xFF45, 10);  // rises again
    EXPECT_EQ(m.iflag() & 2, 2);
}

}  // namespace
