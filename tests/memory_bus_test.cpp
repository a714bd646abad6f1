// The memory map: I/O register rows (read masks and write effects) per
// console situation, the video-RAM and OAM locks, the OAM-DMA conflict,
// echo and banked work RAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge.h"
#include "gb_context.h"
#include "memory_bus.h"
#include "ppu.h"

namespace {

// make() turns these into configuration: DMG is model 0, the other two are model 1, and COMPAT
// also sets the compatibility flag.
enum Situation { DMG, NATIVE, COMPAT };

// Builds a machine with an all-zero 32 KiB ROM, loaded before the reset so that the reset runs
// with a cartridge in place. The caller owns the result and must pass it to gb_context_destroy.
// serial_enabled is passed through unchanged because the serial test also tries 0 and 2.
GBContext* make(Situation s, uint8_t serial_enabled = 1) {
    GBConfig cfg{};
    cfg.model = s == DMG ? 0 : 1;
    cfg.cgb_compatibility_mode = s == COMPAT ? 1 : 0;
    cfg.serial_enabled = serial_enabled;
    GBContext* ctx = gb_context_create(&cfg);
    std::vector<uint8_t> rom(0x8000, 0);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    return ctx;
}

struct IoCase {
    const char* name;
    Situation situation;
    uint16_t address;
    // The three values are int rather than uint8_t so that -1 stays distinct from 0xFF, which many
    // rows use as a real value.
    int write;          // -1: no write
    int read;           // expected bus read, -1: not checked
    int stored;         // expected I/O array byte, -1: not checked
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of its raw bytes.
void PrintTo(const IoCase& c, std::ostream* os) { *os << c.name; }

class IoRegisters : public testing::TestWithParam<IoCase> {};

// Runs one table row on a fresh machine: optional write, then the bus read, then a look at the I/O
// array. Checking both views separates bits that are stored from bits that are only forced on
// while reading.
TEST_P(IoRegisters, ReadMaskAndStoredByte) {
    const IoCase& c = GetParam();
    GBContext* ctx = make(c.situation);
    if (c.write >= 0) gb_write8(ctx, c.address, uint8_t(c.write));
    if (c.read >= 0) {
        EXPECT_EQ(gb_read8(ctx, c.address), c.read);
    }
    if (c.stored >= 0) {
        // IE at FFFF is kept in slot 0x80 of the I/O array, directly after the slots for
        // FF00-FF7F, so the plain subtraction would give the wrong index 0xFF.
        EXPECT_EQ(ctx->io[c.address == 0xFFFF ? 0x80 : c.address - 0xFF00], c.stored);
    }
    gb_context_destroy(ctx);
}

// Where read and stored differ, the mask is applied on the read: IF written with 0x04 is stored as
// 0x04 and reads 0xE0 | 0x04 = 0xE4. Where they match, as for SC, the stored byte already holds
// the forced bits: 0x01 on DMG becomes 0x7E | 0x01 = 0x7F. Rows that read 0xFF but store something
// else mostly show a register that is absent in that situation, so the write leaves its reset
// value. The names become test names and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, IoRegisters,
    testing::Values(
        IoCase{"IfReadsUpperBitsSet", DMG, 0xFF0F, 0xFF, 0xFF, 0x1F},
        IoCase{"IfStoresFiveBits", NATIVE, 0xFF0F, 0x04, 0xE4, 0x04},
        IoCase{"TacKeepsTheWholeByte", DMG, 0xFF07, 0x05, 0x05, 0x05},
        IoCase{"TacAfterReset", DMG, 0xFF07, -1, 0xF8, 0xF8},
        IoCase{"ScOnDmg", DMG, 0xFF02, 0x01, 0x7F, 0x7F},
        IoCase{"ScOnCgb", COMPAT, 0xFF02, 0x00, 0x7C, 0x7C},
        IoCase{"UnlistedKeepsByte4C", NATIVE, 0xFF4C, 0x5A, 0x5A, 0x5A},
        IoCase{"UnlistedKeepsByte7F", DMG, 0xFF7F, 0xA5, 0xA5, 0xA5},
        IoCase{"IeWhole", DMG, 0xFFFF, 0xFF, 0xFF, 0xFF},
        IoCase{"Key1Native", NATIVE, 0xFF4D, 0x01, 0x7F, 0x01},
        IoCase{"Key1NativeReset", NATIVE, 0xFF4D, -1, 0x7E, -1},
        IoCase{"Key1Compat", COMPAT, 0xFF4D, 0x01, 0xFF, 0x7E},
        IoCase{"Key1Dmg", DMG, 0xFF4D, 0x01, 0xFF, 0x00},
        IoCase{"VbkNative", NATIVE, 0xFF4F, 0x01, 0xFF, 0xFF},
        IoCase{"VbkNativeZero", NATIVE, 0xFF4F, 0x02, 0xFE, 0xFE},
        IoCase{"VbkCompat", COMPAT, 0xFF4F, 0x01, 0xFF, 0xFE},
        IoCase{"Hdma1Native", NATIVE, 0xFF51, 0x12, 0x12, 0x12},
        IoCase{"Hdma2MaskNative", NATIVE, 0xFF52, 0x3F, 0x30, 0x30},
        IoCase{"Hdma3MaskNative", NATIVE, 0xFF53, 0xFF, 0x1F, 0x1F},
        IoCase{"Hdma4MaskNative", NATIVE, 0xFF54, 0x3F, 0x30, 0x30},
        IoCase{"Hdma1Compat", COMPAT, 0xFF51, 0x12, 0xFF, 0xFF},
        IoCase{"Hdma1Dmg", DMG, 0xFF51, 0x12, 0xFF, 0x00},
        IoCase{"RpNative", NATIVE, 0xFF56, 0x01, 0x3E, 0x3F},
        IoCase{"RpCompat", COMPAT, 0xFF56, 0x01, 0xFF, 0x3E},
        IoCase{"RpDmg", DMG, 0xFF56, 0x01, 0xFF, 0x00},
        IoCase{"OpriNative", NATIVE, 0xFF6C, 0x01, 0xFF, 0xFF},
        IoCase{"OpriNativeZero", NATIVE, 0xFF6C, 0x00, 0xFE, 0xFE},
        IoCase{"OpriCompat", COMPAT, 0xFF6C, 0x00, 0xFF, -1},
        IoCase{"SvbkZeroGivesOne", NATIVE, 0xFF70, 0x00, 0xF9, 0xF9},
        IoCase{"SvbkThree", NATIVE, 0xFF70, 0x0B, 0xFB, 0xFB},
        IoCase{"SvbkCompat", COMPAT, 0xFF70, 0x03, 0xFF, 0xF8},
        IoCase{"SvbkDmg", DMG, 0xFF70, 0x03, 0xFF, 0x00},
        IoCase{"Ff72Compat", COMPAT, 0xFF72, 0x12, 0x12, 0x12},
        IoCase{"Ff73Native", NATIVE, 0xFF73, 0x34, 0x34, 0x34},
        IoCase{"Ff72Dmg", DMG, 0xFF72, 0x12, 0xFF, 0x00},
        IoCase{"Ff74Native", NATIVE, 0xFF74, 0x56, 0x56, 0x56},
        IoCase{"Ff74Compat", COMPAT, 0xFF74, 0x56, 0xFF, 0x00},
        IoCase{"Ff75Cgb", COMPAT, 0xFF75, 0xFF, 0xFF, 0x70},
        IoCase{"Ff75CgbLow", NATIVE, 0xFF75, 0x10, 0x9F, 0x10},
        IoCase{"Ff75Dmg", DMG, 0xFF75, 0xFF, 0xFF, 0x00},
        IoCase{"Pcm12Dmg", DMG, 0xFF76, 0x12, 0xFF, 0x00},
        IoCase{"Pcm34WriteIgnored", NATIVE, 0xFF77, 0x12, -1, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// The PCM registers read the sound processor; without one they read 0.
TEST(IoRegisters, PcmWithoutSoundProcessorReadsZero) {
    // Model 1 matters here: the Pcm12Dmg row shows that a DMG reads 0xFF at FF76 whether or not
    // there is a sound processor.
    GBConfig cfg{};
    cfg.model = 1;
    cfg.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&cfg);
    ASSERT_EQ(ctx->apu, nullptr);
    EXPECT_EQ(gb_read8(ctx, 0xFF76), 0x00);
    EXPECT_EQ(gb_read8(ctx, 0xFF77), 0x00);
    gb_context_destroy(ctx);
}

// Follows register writes to the state they control outside the I/O array: bank numbers, the HDMA
// addresses and the picture processor's priority flag. Later steps rely on the banks chosen by
// earlier ones.
TEST(IoRegisters, WriteEffects) {
    GBContext* n = make(NATIVE);
    gb_write8(n, 0xFF70, 0x02);
    EXPECT_EQ(n->wram_bank, 2);
    // With bank 2 selected, D010 lands at 2 * 0x1000 + 0x010 = 0x2010 in the flat work-RAM array.
    gb_write8(n, 0xD010, 0x99);
    EXPECT_EQ(n->wram[0x2010], 0x99);
    EXPECT_EQ(gb_read8(n, 0xD010), 0x99);
    gb_write8(n, 0xFF4F, 0x01);
    EXPECT_EQ(n->vram_bank, 1);
    n->io[0x41] = 0;  // keep the video-RAM lock open
    n->ppu->mode = 0;
    n->ppu->visible_mode = 0;
    // Video-RAM bank 1 starts at 0x2000 in the array, so 8001 lands at 0x2001.
    gb_write8(n, 0x8001, 0x44);
    EXPECT_EQ(n->vram[0x2001], 0x44);
    // Each address is put together from a high and a low byte, and the low four bits are dropped.
    // The source is 0x12 and 0x34 & 0xF0, giving 0x1230. The destination keeps five bits of the
    // high byte: 0x95 & 0x1F = 0x15, and 0x67 & 0xF0 = 0x60, giving 0x9560.
    gb_write8(n, 0xFF51, 0x12);
    gb_write8(n, 0xFF52, 0x34);
    gb_write8(n, 0xFF53, 0x95);
    gb_write8(n, 0xFF54, 0x67);
    EXPECT_EQ(n->hdma.source, 0x1230);
    EXPECT_EQ(n->hdma.dest, 0x8000 + 0x1500 + 0x60);
    gb_write8(n, 0xFF6C, 0x01);
    EXPECT_EQ(n->ppu->opri, 1);
    gb_context_destroy(n);

    GBContext* c = make(COMPAT);
    gb_write8(c, 0xFF70, 0x05);
    EXPECT_EQ(c->wram_bank, 1) << "compatibility mode has one work-RAM bank";
    gb_write8(c, 0xFF4F, 0x01);
    EXPECT_EQ(c->vram_bank, 0);
    gb_context_destroy(c);
}

// A transfer starts only when bit 7 and bit 0 of SC are both set and serial_enabled is exactly 1.
// Bit 1 selects the fast clock on native CGB alone: eight bits take 8 * 16 = 128 cycles there and
// 8 * 512 = 4096 otherwise. The stored byte gains 0x7E on DMG and 0x7C on CGB, so 0x81 becomes
// 0xFF or 0xFD.
TEST(IoRegisters, SerialTransferStart) {
    const struct {
        Situation s;
        uint8_t enabled, value;
        uint8_t stored, active, fast;
        uint32_t cycles;
    } cases[] = {
        {DMG, 1, 0x81, 0xFF, 1, 0, 4096}, {NATIVE, 1, 0x83, 0xFF, 1, 1, 128}, {NATIVE, 1, 0x81, 0xFD, 1, 0, 4096},
        {COMPAT, 1, 0x83, 0xFF, 1, 0, 4096}, {DMG, 1, 0x80, 0xFE, 0, 0, 0}, {DMG, 0, 0x81, 0xFF, 0, 0, 0},
        {DMG, 2, 0x81, 0xFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        GBContext* ctx = make(c.s, c.enabled);
        gb_write8(ctx, 0xFF02, c.value);
        EXPECT_EQ(ctx->io[0x02], c.stored);
        EXPECT_EQ(ctx->serial_active, c.active);
        EXPECT_EQ(ctx->serial_fast_clock, c.fast);
        EXPECT_EQ(ctx->serial_cycles_remaining, c.cycles);
        // Any SC write drops a running transfer.
        gb_write8(ctx, 0xFF02, 0x00);
        EXPECT_EQ(ctx->serial_active, 0);
        EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
        gb_context_destroy(ctx);
    }
}

// The sign of tima_reload_state tells the two phases apart: positive while the overflow is
// waiting, negative during the reload itself, zero when neither is going on. The test sets it
// directly instead of ticking up to an overflow.
TEST(IoRegisters, TimerReloadWindow) {
    GBContext* ctx = make(DMG);
    ctx->tima_reload_state = -3;  // reload window
    ctx->io[0x05] = 0x10;
    gb_write8(ctx, 0xFF05, 0x77);
    EXPECT_EQ(ctx->io[0x05], 0x10) << "TIMA writes in the reload window are ignored";
    gb_write8(ctx, 0xFF06, 0x55);
    EXPECT_EQ(ctx->io[0x06], 0x55);
    EXPECT_EQ(ctx->io[0x05], 0x55) << "TMA is copied into TIMA during the window";
    ctx->tima_reload_state = 3;  // overflow delay
    gb_write8(ctx, 0xFF05, 0x66);
    EXPECT_EQ(ctx->io[0x05], 0x66);
    EXPECT_EQ(ctx->tima_reload_state, 0) << "the pending reload is cancelled";
    // With the state back at zero, a TMA write no longer reaches TIMA, so the 0x66 from before
    // survives.
    gb_write8(ctx, 0xFF06, 0x11);
    EXPECT_EQ(ctx->io[0x05], 0x66);
    // DIV is the upper byte of the 16-bit counter, and a write clears the counter whatever the
    // value written.
    ctx->div_counter = 0xAB12;
    EXPECT_EQ(gb_read8(ctx, 0xFF04), 0xAB);
    gb_write8(ctx, 0xFF04, 0x99);
    EXPECT_EQ(gb_read8(ctx, 0xFF04), 0x00);
    gb_context_destroy(ctx);
}

TEST(IoRegisters, JoypadSelectsFrontEndOrOverrideBytes) {
    GBContext* ctx = make(DMG);
    // These globals are shared by all tests in the process, so they are saved here and restored at
    // the end.
    const uint8_t saved_dpad = g_joypad_dpad, saved_buttons = g_joypad_buttons;
    g_joypad_dpad = 0xFE;     // Right
    g_joypad_buttons = 0xF7;  // Start
    // Lines are active low: a 0 in bit 4 selects the directions and a 0 in bit 5 the buttons. The
    // result is 0xC0, the select bits and the low nibble, so 0x20 gives 0xC0 | 0x20 | 0x0E = 0xEE.
    // With both groups selected the nibbles are ANDed: 0x0E & 0x07 = 0x06, giving 0xC6. With
    // neither selected the nibble reads 0x0F.
    const struct {
        uint8_t select;
        uint8_t read;
    } rows[] = {{0x20, 0xEE}, {0x10, 0xD7}, {0x00, 0xC6}, {0x30, 0xFF}};
    for (const auto& r : rows) {
        gb_write8(ctx, 0xFF00, r.select);
        EXPECT_EQ(gb_read8(ctx, 0xFF00), r.read) << std::hex << int(r.select);
    }
    // Index 0 holds the directions and index 1 the buttons. While the override is set, the globals
    // above are ignored. It points at a local array, so it is cleared before this scope ends.
    uint8_t pad[2] = {0xFB, 0xFE};  // Up, A
    ctx->joypad_override = pad;
    gb_write8(ctx, 0xFF00, 0x20);
    EXPECT_EQ(gb_read8(ctx, 0xFF00), 0xEB);
    gb_write8(ctx, 0xFF00, 0x10);
    EXPECT_EQ(gb_read8(ctx, 0xFF00), 0xDE);
    ctx->joypad_override = nullptr;
    g_joypad_dpad = saved_dpad;
    g_joypad_buttons = saved_buttons;
    gb_context_destroy(ctx);
}

// Lock rules, on native CGB (no OAM corruption there). The read locks ask
// the picture processor, the video-RAM write lock asks the STAT copy only.
struct LockCase {
    // mode and visible are the picture processor's own two mode fields, and stat is the mode in
    // the low two bits of the STAT copy. The rows let them disagree to show which one each lock
    // looks at.
    uint32_t mode;
    uint8_t visible;
    uint8_t stat;
    bool vram_read, vram_write, oam_read, oam_write;
};

TEST(BusLocks, FollowTheAsymmetricRules) {
    // The rows agree with these rules. Video-RAM reads are blocked when either mode field is 3,
    // and video-RAM writes when STAT says 3. OAM reads are blocked when visible is 2 or 3 or mode
    // is 2. OAM writes are blocked when visible is 3 or when both fields are 2, so {0, 2, 0x02}
    // refuses the read but accepts the write.
    const LockCase cases[] = {
        {0, 0, 0x00, true, true, true, true},   {3, 3, 0x03, false, false, false, false},
        {3, 0, 0x00, false, true, true, true},  {0, 3, 0x00, false, true, false, false},
        {0, 0, 0x03, true, false, true, true},  {2, 2, 0x02, true, true, false, false},
        {0, 2, 0x02, true, true, false, true},  {2, 0, 0x00, true, true, false, true},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " visible " << int(c.visible) << " stat " << int(c.stat));
        GBContext* ctx = make(NATIVE);
        ctx->vram[0x0010] = 0x11;
        ctx->oam[0x10] = 0x22;
        ctx->ppu->mode = c.mode;
        ctx->ppu->visible_mode = c.visible;
        ctx->io[0x41] = uint8_t(0x80 | c.stat);
        // Both reads come before the writes, so they can expect the seeded 0x11 and 0x22. A
        // blocked read gives 0xFF.
        EXPECT_EQ(gb_read8(ctx, 0x8010), c.vram_read ? 0x11 : 0xFF);
        EXPECT_EQ(gb_read8(ctx, 0xFE10), c.oam_read ? 0x22 : 0xFF);
        gb_write8(ctx, 0x8010, 0x33);
        EXPECT_EQ(ctx->vram[0x0010], c.vram_write ? 0x33 : 0x11);
        gb_write8(ctx, 0xFE10, 0x44);
        EXPECT_EQ(ctx->oam[0x10], c.oam_write ? 0x44 : 0x22);
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx), !c.oam_write);
        // FEA0 is the first address past the 160 OAM bytes. It reads 0xFF even in the rows where
        // OAM is open.
        EXPECT_EQ(gb_read8(ctx, 0xFEA0), 0xFF);
        gb_write8(ctx, 0xFEA0, 0x55);
        gb_context_destroy(ctx);
    }
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(nullptr));
}

// With no picture processor the STAT copy answers for reads as well: mode 3 closes video RAM, and
// modes 2 and 3 close OAM.
TEST(BusLocks, WithoutPictureProcessorTheStatCopyDecides) {
    GBContext* ctx = make(NATIVE);
    // Kept so that the record can be put back before gb_context_destroy, which would otherwise not
    // see it.
    GBPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    ctx->vram[0] = 0x11;
    ctx->oam[0] = 0x22;
    const struct {
        uint8_t stat;
        bool vram, oam;
    } rows[] = {{0x00, true, true}, {0x01, true, true}, {0x02, true, false}, {0x03, false, false}};
    for (const auto& r : rows) {
        ctx->io[0x41] = r.stat;
        EXPECT_EQ(gb_read8(ctx, 0x8000), r.vram ? 0x11 : 0xFF) << int(r.stat);
        EXPECT_EQ(gb_read8(ctx, 0xFE00), r.oam ? 0x22 : 0xFF) << int(r.stat);
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx), !r.oam);
    }
    // Picture-processor registers never reach a missing record.
    for (uint16_t a = 0xFF40; a <= 0xFF4B; a++) {
        gb_write8(ctx, a, 0x00);
        (void)gb_read8(ctx, a);
    }
    for (uint16_t a = 0xFF68; a <= 0xFF6C; a++) {
        gb_write8(ctx, a, 0x01);
        (void)gb_read8(ctx, a);
    }
    EXPECT_EQ(gb_read8(ctx, 0xFF6C), 0xFF);
    ctx->ppu = ppu;
    gb_context_destroy(ctx);
}

// Sets up a running transfer by hand and reads while it holds the bus. On DMG a blocked read of
// work RAM returns the byte the transfer fetched last: progress 3 means index 2, so C002 holds
// 0x70 + 2 = 0x72.
TEST(Bus, OamDmaConflict) {
    const struct {
        Situation s;
        uint8_t progress;
        uint16_t address;
        int expect;
    } cases[] = {
        {DMG, 3, 0xC000, 0x72},     // the byte fetched last (C002)
        {DMG, 3, 0xE000, 0x72},     // echo tested on the mirrored address
        {NATIVE, 3, 0xC000, 0xFF},  // CGB reads 0xFF
        {DMG, 0, 0xC000, 0xFF},     // nothing fetched yet
        {DMG, 3, 0xFF00, 0xFF},     // I/O page on DMG
        {DMG, 3, 0xFFFF, 0xFF},     // IE
        {DMG, 3, 0xFF80, 0x5A},     // HRAM stays reachable
    };
    for (const auto& c : cases) {
        GBContext* ctx = make(c.s);
        for (int i = 0; i < 16; i++) ctx->wram[i] = uint8_t(0x70 + i);
        ctx->hram[0] = 0x5A;
        // A nonzero IE makes the dropped write of 0x00 further down visible.
        ctx->io[0x80] = 0x1F;
        ctx->dma.active = 1;
        ctx->dma.active_source_high = 0xC0;
        ctx->dma.source_high = 0xC0;
        ctx->dma.progress = c.progress;
        ctx->dma.cycles_remaining = 600;
        EXPECT_EQ(gb_read8(ctx, c.address), c.expect) << std::hex << c.address;
        gb_write8(ctx, 0xC008, 0x01);
        EXPECT_EQ(ctx->wram[8], 0x78) << "writes to the blocked bus are dropped";
        if (c.s == DMG) {
            gb_write8(ctx, 0xFFFF, 0x00);
            EXPECT_EQ(ctx->io[0x80], 0x1F) << "IE is on the blocked bus on DMG";
        }
        gb_context_destroy(ctx);
    }
}

// With no transfer running, a request sets the running source and the requested source alike. The
// length is 160 bytes * 4 cycles = 640, preceded by a delay of 8.
TEST(Bus, OamDmaRequest) {
    GBContext* ctx = make(DMG);
    gb_write8(ctx, 0xFF46, 0xC1);
    EXPECT_EQ(ctx->io[0x46], 0xC1);
    EXPECT_EQ(ctx->ppu->dma, 0xC1);
    EXPECT_EQ(ctx->dma.pending, 1);
    EXPECT_EQ(ctx->dma.start_delay, 8);
    EXPECT_EQ(ctx->dma.source_high, 0xC1);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC1);
    EXPECT_EQ(ctx->dma.cycles_remaining, 640);
    // A second request during a run keeps the running source.
    ctx->dma.active = 1;
    ctx->dma.progress = 10;
    // Only the requested source takes the new value; the running transfer keeps its own source and
    // its position.
    gb_write8(ctx, 0xFF46, 0xD0);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC1);
    EXPECT_EQ(ctx->dma.progress, 10);
    EXPECT_EQ(ctx->dma.source_high, 0xD0);
    gb_context_destroy(ctx);
}

// Echo addresses are 0x2000 above the work RAM they mirror, so E123 is C123 and FDFF is DDFF.
// 16-bit accesses put the low byte at the lower address.
TEST(Bus, EchoHramAndWideAccesses) {
    GBContext* ctx = make(DMG);
    gb_write8(ctx, 0xE123, 0x12);
    EXPECT_EQ(ctx->wram[0x0123], 0x12);
    EXPECT_EQ(gb_read8(ctx, 0xC123), 0x12);
    gb_write8(ctx, 0xC456, 0x34);
    EXPECT_EQ(gb_read8(ctx, 0xE456), 0x34);
    gb_write8(ctx, 0xFDFF, 0x56);
    EXPECT_EQ(ctx->wram[0x1DFF], 0x56) << "FDFF mirrors DDFF (bank 1)";
    gb_write16(ctx, 0xFF80, 0xBEEF);
    EXPECT_EQ(ctx->hram[0], 0xEF);
    EXPECT_EQ(ctx->hram[1], 0xBE);
    EXPECT_EQ(gb_read16(ctx, 0xFF80), 0xBEEF);
    // FFFE is the last HRAM byte, index 0x7E = 126; FFFF right after it is IE.
    gb_write8(ctx, 0xFFFE, 0x77);
    EXPECT_EQ(ctx->hram[126], 0x77);
    gb_write8(ctx, 0xFFFF, 0x1F);
    EXPECT_EQ(gb_read16(ctx, 0xFFFF), uint16_t(0x1F | (gb_read8(ctx, 0x0000) << 8))) << "wraps to 0000";
    gb_context_destroy(ctx);
}

}  // namespace

namespace {

// The corruption switch: bus accesses to FE00-FEFF during the DMG OAM scan
// damage a row only when the caller passes it on.
TEST(Bus, OamCorruptionFollowsTheSwitch) {
    const struct {
        bool write, corruption;
        bool corrupted;
    } cases[] = {{false, true, true}, {false, false, false}, {true, true, true}, {true, false, false}};
    for (const auto& c : cases) {
        GBContext* ctx = make(DMG);
        // Multiplying by 3 modulo 256 gives 160 different bytes, so copying one row over another
        // cannot go unnoticed.
        for (int i = 0; i < 160; i++) ctx->oam[i] = uint8_t(i * 3 + 1);
        std::vector<uint8_t> before(ctx->oam, ctx->oam + 160);
        ctx->ppu->lcdc = 0x80;
        ctx->ppu->ly = 0;
        ctx->ppu->mode = 2;
        ctx->ppu->visible_mode = 2;
        // The offset follows from the dot: ((2 * 10) & 0xF8) + 8 = 24. FEA5, used below, lies past
        // the OAM bytes but in the same page, which is enough to trigger the damage.
        ctx->ppu->mode_cycles = 10;  // row offset 24
        if (c.write)
            tsrt_write8_impl(ctx, 0xFEA5, 0x00, c.corruption);
        else
            (void)tsrt_read8_impl(ctx, 0xFEA5, c.corruption);
        const bool changed = std::vector<uint8_t>(ctx->oam, ctx->oam + 160) != before;
        EXPECT_EQ(changed, c.corrupted) << (c.write ? "write" : "read") << " switch " << c.corruption;
        gb_context_destroy(ctx);
    }
}

}  // namespace
