// OAM DMA timing, the bus-conflict rule and CGB HDMA.
#include <gtest/gtest.h>

#include "cpu_test_machine.h"
#include "dma.h"
#include "tick.h"

namespace {

// What the bus does on an FF46 write.
void request_oam_dma(GBContext* ctx, uint8_t page) {
    // The requested page is stored at once, even while a transfer runs. The running one reads from
    // active_source_high, which is left alone here so that the old page goes on until the delay
    // has passed.
    ctx->dma.source_high = page;
    if (!ctx->dma.active) {
        ctx->dma.active_source_high = page;
        ctx->dma.progress = 0;
        // 160 bytes at 4 cycles each.
        ctx->dma.cycles_remaining = 640;
    }
    // Set on every request, so a second one also waits its full 8 cycles.
    ctx->dma.start_delay = 8;
    ctx->dma.pending = 1;
}

void fill_wram(GBContext* ctx) {
    // Index low byte XOR high byte over all eight 4 KB banks. Neighbouring bytes differ, and so
    // does the same offset in another page: C100 holds 01 and C200 holds 02, so a copy from the
    // wrong page shows.
    for (int i = 0; i < 0x8000; i++) ctx->wram[i] = (uint8_t)(i ^ (i >> 8));
}

uint8_t wram_at(const GBContext* ctx, uint16_t address) {
    // Valid for C000 to DFFF only; echo addresses must be folded down by the caller. wram_bank is
    // used as it stands, so D010 with bank 3 is index 0x3010.
    return address < 0xD000 ? ctx->wram[address - 0xC000] : ctx->wram[ctx->wram_bank * 0x1000 + address - 0xD000];
}

TEST(OamDma, StartDelayCopyRateAndEnd) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    fill_wram(ctx);
    ctx->wram_bank = 1;
    // A marker that the copy cannot produce: page C1 holds i ^ 1, which would be EE only at i =
    // 0xEF, beyond the last index 159.
    std::memset(ctx->oam, 0xEE, 160);
    request_oam_dma(ctx, 0xC1);
    gb_tick(ctx, 8);
    EXPECT_EQ(ctx->oam[0], 0xEE) << "nothing is copied during the start delay";
    EXPECT_EQ(ctx->dma.pending, 0);
    EXPECT_EQ(ctx->dma.active, 1);
    // One cycle short of the first byte.
    gb_tick(ctx, 3);
    EXPECT_EQ(ctx->oam[0], 0xEE);
    gb_tick(ctx, 1);
    EXPECT_EQ(ctx->oam[0], wram_at(ctx, 0xC100)) << "first byte 4 cycles after the start";
    EXPECT_EQ(ctx->oam[1], 0xEE);
    // 4 + 635 = 639 cycles since the start. The last byte arrives with cycle 640, the same one
    // that ends the transfer.
    gb_tick(ctx, 635);
    EXPECT_EQ(ctx->dma.active, 1);
    EXPECT_EQ(ctx->oam[159], 0xEE);
    gb_tick(ctx, 1);
    EXPECT_EQ(ctx->dma.active, 0) << "ends 640 cycles after the start";
    for (int i = 0; i < 160; i++) ASSERT_EQ(ctx->oam[i], wram_at(ctx, (uint16_t)(0xC100 + i))) << i;
}

TEST(OamDma, SecondRequestKeepsTheOldPageForEightCycles) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    fill_wram(ctx);
    request_oam_dma(ctx, 0xC0);
    // The 8 delay cycles copy nothing, and the next 40 copy 40 / 4 = 10 bytes.
    gb_tick(ctx, 8 + 40);  // 10 bytes copied
    EXPECT_EQ(ctx->dma.progress, 10);
    request_oam_dma(ctx, 0xC2);
    // These 8 cycles still copy bytes 10 and 11 from page C0. Byte 11 is 0B there but 09 in page
    // C2, so the check tells the two pages apart. Then the new page takes over and progress
    // restarts at 0.
    gb_tick(ctx, 8);
    EXPECT_EQ(ctx->oam[11], wram_at(ctx, 0xC00B)) << "the old page goes on meanwhile";
    EXPECT_EQ(ctx->dma.active_source_high, 0xC2);
    EXPECT_EQ(ctx->dma.progress, 0);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->oam[0], wram_at(ctx, 0xC200));
}

TEST(OamDma, EchoPagesDifferByModel) {
    // Model 0 is the DMG, where page FE reads as the echo of DE00. Model 1 is the CGB, where it
    // reads as FF.
    for (uint32_t model = 0; model < 2; model++) {
        TestMachine m(model);
        GBContext* ctx = m.ctx;
        fill_wram(ctx);
        ctx->wram_bank = 1;
        request_oam_dma(ctx, 0xFE);
        // The 8 cycles of delay and the 640 of the whole copy.
        gb_tick(ctx, 648);
        // The echo bytes are i ^ 0x1E, which for i below 160 is never FF, so the two models cannot
        // be confused.
        for (int i = 0; i < 160; i++)
            ASSERT_EQ(ctx->oam[i], model ? 0xFF : wram_at(ctx, (uint16_t)(0xDE00 + i))) << "model " << model << " " << i;
    }
}

TEST(OamDma, ConflictRule) {
    struct Case {
        uint32_t model;
        uint8_t page;
        bool running;  // false: pending with the given delay
        uint8_t delay;
        uint16_t address;
        bool blocked;
    };
    // On the CGB, cartridge ROM and cartridge RAM share a bus, so source page 40 blocks A000 and
    // page A0 blocks 1000. Work RAM has a bus of its own, so page C0 leaves 0000 free but blocks
    // its echo at E000.
    const Case cases[] = {
        // DMG, work-RAM source: everything but video RAM, HRAM and FF46.
        {0, 0xC0, true, 0, 0x0000, true},
        {0, 0xC0, true, 0, 0x8000, false},
        {0, 0xC0, true, 0, 0x9FFF, false},
        {0, 0xC0, true, 0, 0xC000, true},
        {0, 0xC0, true, 0, 0xFE00, true},
        {0, 0xC0, true, 0, 0xFF00, true},
        {0, 0xC0, true, 0, 0xFFFF, true},
        {0, 0xC0, true, 0, 0xFF46, false},
        {0, 0xC0, true, 0, 0xFF80, false},
        {0, 0xC0, true, 0, 0xFFFE, false},
        // DMG, video-RAM source: only video RAM below FE00.
        {0, 0x80, true, 0, 0x8123, true},
        {0, 0x80, true, 0, 0xC000, false},
        {0, 0x80, true, 0, 0xFE10, true},
        // Pending: only in the last four cycles of the delay.
        {0, 0xC0, false, 5, 0xC000, false},
        {0, 0xC0, false, 4, 0xC000, true},
        // CGB: same bus only, nothing from FE00 up.
        {1, 0xC0, true, 0, 0x0000, false},
        {1, 0xC0, true, 0, 0xC000, true},
        {1, 0xC0, true, 0, 0xE000, true},
        {1, 0xC0, true, 0, 0xFE00, false},
        {1, 0xC0, true, 0, 0xFFFF, false},
        {1, 0x40, true, 0, 0xA000, true},
        {1, 0x40, true, 0, 0x8000, false},
        {1, 0xA0, true, 0, 0x1000, true},
        {1, 0x80, true, 0, 0x9000, true},
    };
    for (const Case& k : cases) {
        TestMachine m(k.model);
        GBContext* ctx = m.ctx;
        if (k.running) {
            ctx->dma.active = 1;
            ctx->dma.active_source_high = k.page;
            // A requested page other than the running one, but in the same region: C0 becomes C1,
            // 80 becomes 81.
            ctx->dma.source_high = (uint8_t)(k.page ^ 0x01);
        } else {
            ctx->dma.pending = 1;
            ctx->dma.start_delay = k.delay;
            // Only the requested page is set, since nothing is running yet; the answer has to come
            // from it.
            ctx->dma.source_high = k.page;
        }
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(ctx, k.address), k.blocked)
            << "model " << k.model << " page " << std::hex << int(k.page) << " address " << k.address;
    }
    // With neither a running nor a pending transfer nothing is blocked, and a null context gives
    // the same answer.
    TestMachine idle;
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(idle.ctx, 0xC000));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
}

TEST(OamDma, DirectSourceReads) {
    TestMachine m;
    GBContext* ctx = m.ctx;
    fill_wram(ctx);
    // Bank 3 holds 20 at offset 0x10 while bank 1 holds 00, so a read that ignored wram_bank would
    // fail.
    ctx->wram_bank = 3;
    ctx->vram[0x0123] = 0x5A;
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0x8123), 0x5A);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xD010), ctx->wram[3 * 0x1000 + 0x10]);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xF010), ctx->wram[3 * 0x1000 + 0x10]) << "echo of D010";
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xFE00), 0xFF);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xA000), 0xFF) << "no external RAM";
}

// HDMA on native CGB.
struct Hdma : ::testing::Test {
    TestMachine m{1, 0};
    GBContext* ctx = m.ctx;
    void SetUp() override {
        fill_wram(ctx);
        // Source C120 and destination 0040, an offset into video RAM. Each pair of registers has
        // its high byte first.
        ctx->io[0x51] = 0xC1;
        ctx->io[0x52] = 0x20;
        ctx->io[0x53] = 0x00;
        ctx->io[0x54] = 0x40;
    }
};

TEST_F(Hdma, GeneralTransferHappensInsideTheWrite) {
    for (int speed = 0; speed < 2; speed++) {
        // The transfer moves the address registers on, so the second round needs them set again.
        SetUp();
        ctx->cgb_double_speed = (uint8_t)speed;
        // Clears both video RAM banks. The check on the byte after the copy relies on it: C220
        // holds 22, so one byte too many would show.
        std::memset(ctx->vram, 0, 0x4000);
        uint64_t before = ctx->total_cycles;
        uint16_t div_before = ctx->div_counter;
        // Bit 7 clear asks for a general transfer of 0x0F + 1 = 16 blocks of 16 bytes, 256 bytes
        // in all.
        gb_hdma_start(ctx, 0x0F);
        // The divider counts CPU cycles, 32 for a block or 64 in double speed. The cast keeps the
        // difference right if the 16-bit counter wraps.
        EXPECT_EQ((uint16_t)(ctx->div_counter - div_before), speed ? 16 * 64 : 16 * 32);
        EXPECT_EQ(ctx->total_cycles - before, 16u * 32) << "base cycles are the same in both speeds";
        for (int i = 0; i < 256; i++) ASSERT_EQ(ctx->vram[0x40 + i], wram_at(ctx, (uint16_t)(0xC120 + i))) << i;
        EXPECT_EQ(ctx->vram[0x40 + 256], 0);
        EXPECT_EQ(gb_hdma_status_read(ctx), 0xFF);
        EXPECT_EQ(ctx->io[0x55], 0xFF);
        // Both addresses have moved on by 0x100: the source from C120 to C220, the destination
        // from 0040 to 0140.
        EXPECT_EQ(ctx->io[0x51], 0xC2);
        EXPECT_EQ(ctx->io[0x52], 0x20);
        EXPECT_EQ(ctx->io[0x54], 0x40);
        EXPECT_EQ(ctx->io[0x53], 0x01);
    }
}

TEST_F(Hdma, HBlankTransferOneBlockPerHBlank) {
    // Bit 7 set asks for one block at each HBlank, here 1 + 1 = 2 blocks. The status reads as the
    // blocks left minus one, with bit 7 clear while the transfer is active.
    gb_hdma_start(ctx, 0x81);
    EXPECT_EQ(gb_hdma_status_read(ctx), 0x01);
    EXPECT_EQ(ctx->vram[0x40], 0);
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(gb_hdma_status_read(ctx), 0x00);
    // The cost of the block is only noted here; gb_sync below settles it.
    EXPECT_EQ(ctx->deferred_cycles, 32);
    EXPECT_EQ(ctx->vram[0x40], wram_at(ctx, 0xC120));
    gb_sync(ctx);
    EXPECT_EQ(ctx->deferred_cycles, 0);
    ctx->cgb_double_speed = 1;
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(ctx->deferred_cycles, 64);
    EXPECT_EQ(gb_hdma_status_read(ctx), 0xFF);
    // The last byte of the second block: 0x40 + 0x1F, from C120 + 0x1F.
    EXPECT_EQ(ctx->vram[0x5F], wram_at(ctx, 0xC13F));
    // Cleared by hand, so that zero after the next call means that it added nothing.
    ctx->deferred_cycles = 0;
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(ctx->deferred_cycles, 0) << "finished: no more blocks";
}

TEST_F(Hdma, StoppingKeepsTheBlocksAndHaltBlocksHBlankCopies) {
    // Five blocks. The two refused HBlanks below must not use any of them up.
    gb_hdma_start(ctx, 0x84);
    ctx->halted = 1;
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(ctx->vram[0x40], 0) << "no block while halted";
    ctx->halted = 0;
    ctx->stop_mode_active = 1;
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(ctx->vram[0x40], 0) << "no block in STOP mode";
    ctx->stop_mode_active = 0;
    // With an HBlank transfer active, a value with bit 7 clear stops it and starts no general one.
    // The status becomes 0x80 | 4: stopped, with five blocks left.
    gb_hdma_start(ctx, 0x00);
    EXPECT_EQ(gb_hdma_status_read(ctx), 0x84);
    EXPECT_EQ(ctx->io[0x55], 0x84);
    tsrt_hdma_hblank(ctx);
    EXPECT_EQ(ctx->vram[0x40], 0);
}

TEST_F(Hdma, DestinationEndEndsTheTransfer) {
    // 1FF0 is the last 16-byte block of the 8 KB video RAM window. Four blocks are asked for and
    // one fits.
    ctx->io[0x53] = 0x1F;
    ctx->io[0x54] = 0xF0;
    gb_hdma_start(ctx, 0x03);
    EXPECT_EQ(gb_hdma_status_read(ctx), 0xFF);
    EXPECT_EQ(ctx->vram[0x1FF0], wram_at(ctx, 0xC120));
    EXPECT_EQ(ctx->total_cycles, 32u) << "one block only";
}

TEST(HdmaModels, NothingOutsideNativeCgb) {
    // The DMG, and a CGB with the second argument set; the fixture above uses {1, 0} for native
    // mode.
    const uint32_t modes[][2] = {{0, 0}, {1, 1}};
    for (auto& mode : modes) {
        TestMachine m(mode[0], (uint8_t)mode[1]);
        m.ctx->io[0x51] = 0xC0;
        gb_hdma_start(m.ctx, 0x0F);
        EXPECT_EQ(m.ctx->total_cycles, 0u);
        EXPECT_EQ(m.ctx->hdma.active, 0);
        EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
    }
}

}  // namespace
