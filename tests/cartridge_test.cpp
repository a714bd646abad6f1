// Cartridge loading and the bank controllers, on synthetic images whose
// bank n is filled with the byte n, so a read names the bank it came from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cartridge.h"
#include "gb_context.h"
#include "memory_bus.h"
#include "persistence.h"

namespace {

// Builds ROM images in memory, loads them into a context and then acts as the game would, through
// bus reads and writes. Machine owns the context and gives the tests short access to the bus; the
// tests look into context fields where a bus read can't show the state. Case tables hold the
// cartridge type, the register writes in order and the expected result, and a bank or RAM case
// gets a fresh Machine so that no register value carries over. Where several sequences share one
// Machine, as with the clock latch, the test resets the relevant state by hand.
const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Bank n filled with n (mod 256); header type and RAM code in bank 0.
std::vector<uint8_t> banked_image(size_t size, uint8_t type, uint8_t ram_code = 0) {
    std::vector<uint8_t> rom(size);
    // Banks are 16 KiB, so offset 0x4000 begins bank 1. The byte wraps above bank 255: bank 0x105
    // is filled with 0x05, and so bus checks compare only the low byte of a bank number.
    for (size_t i = 0; i < size; i++) rom[i] = uint8_t(i / 0x4000);
    // 0x14A is the smallest size in which index 0x149 exists. A smaller image gets no header bytes
    // at all.
    if (size >= 0x14A) {
        rom[0x147] = type;
        rom[0x149] = ram_code;
    }
    return rom;
}

// Owns one context from construction to destruction. The image is loaded before the reset, so the
// reset already sees the cartridge; tests that load a second image into the same context do so
// without another reset.
struct Machine {
    GBContext* ctx;
    explicit Machine(const std::vector<uint8_t>& rom, uint32_t model = 0) {
        GBConfig cfg{};
        cfg.model = model;
        cfg.serial_enabled = 1;
        ctx = gb_context_create(&cfg);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
    }
    ~Machine() { gb_context_destroy(ctx); }
    void w(uint16_t a, uint8_t v) { gb_write8(ctx, a, v); }
    uint8_t r(uint16_t a) { return gb_read8(ctx, a); }
};

struct Write {
    uint16_t address;
    uint8_t value;
};

// The writes are applied front to back and the two banks describe the mapping after the last one.
// Banks need 16 bits because MBC5 has a nine-bit bank number.
struct BankCase {
    const char* name;
    uint8_t type;
    size_t size;
    std::vector<Write> writes;
    uint16_t low_bank;   // seen at 0000-3FFF
    uint16_t high_bank;  // seen at 4000-7FFF
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankResolution : public testing::TestWithParam<BankCase> {};

TEST_P(BankResolution, MapsTheExpectedBanks) {
    const BankCase& c = GetParam();
    Machine m(banked_image(c.size, c.type));
    for (const Write& w : c.writes) m.w(w.address, w.value);
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x0000), c.low_bank);
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x4000), c.high_bank);
    // The first and last address of the switchable window must agree on the bank.
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x7FFF), c.high_bank);
    if (c.type != 0x00) {  // without a controller rom_bank keeps the register (tested below)
        EXPECT_EQ(m.ctx->rom_bank, c.high_bank) << "rom_bank follows the mapping after a bank write";
    }
    // The bus reads the bank's own filler (bank 0's header aside).
    EXPECT_EQ(m.r(0x4000), uint8_t(c.high_bank));
    // 0x2000 is still in the lower window but well past the header bytes at 0x147 and 0x149, so it
    // holds plain filler.
    EXPECT_EQ(m.r(0x2000), uint8_t(c.low_bank));
}

// In 16 KiB banks these are 128, 2 and 512. The size decides where a bank number wraps: with 128
// banks, 0x105 becomes 0x05.
constexpr size_t k2M = 2 * 1024 * 1024, k32K = 0x8000, k8M = 8 * 1024 * 1024;

// MBC1 joins two upper bits to five lower ones, and a lower part of 0 counts as 1: writing 0x20
// leaves 0, hence 1, and upper value 1 adds 0x20, giving 0x21. With upper value 2 and lower value
// 5 the result is 0x45. An image of 0x40000 bytes has 16 banks, so 0x13 wraps to 3. MBC2 takes a
// bank number only when address bit 8 is set, which is why 0x2100 selects and 0x2000 does not.
// MBC5 alone can put bank 0 in the upper window.
INSTANTIATE_TEST_SUITE_P(
    Controllers, BankResolution,
    testing::Values(
        BankCase{"Mbc1ZeroSelectsOne", 0x01, k2M, {{0x2000, 0x00}}, 0, 1},
        BankCase{"Mbc1LowFiveBits", 0x01, k2M, {{0x2000, 0x1F}}, 0, 0x1F},
        BankCase{"Mbc1ThirtyTwoWithUpperIs21", 0x01, k2M, {{0x2000, 0x20}, {0x4000, 0x01}}, 0, 0x21},
        BankCase{"Mbc1Mode1ShowsUpperAtZero", 0x01, k2M, {{0x4000, 0x01}, {0x6000, 0x01}}, 0x20, 0x21},
        BankCase{"Mbc1Mode0HidesUpperAtZero", 0x03, k2M, {{0x4000, 0x02}, {0x2000, 0x05}}, 0, 0x45},
        BankCase{"Mbc1WrapsPastTheImage", 0x01, 0x40000, {{0x2000, 0x13}}, 0, 0x03},
        BankCase{"Mbc2FourBitsZeroGivesOne", 0x05, 0x40000, {{0x2100, 0x10}}, 0, 1},
        BankCase{"Mbc2BankNeedsAddressBit8", 0x06, 0x40000, {{0x2000, 0x07}}, 0, 1},
        BankCase{"Mbc2Bank", 0x06, 0x40000, {{0x0100, 0x0B}}, 0, 0x0B},
        BankCase{"Mbc3SevenBits", 0x13, k2M, {{0x2000, 0x7F}}, 0, 0x7F},
        BankCase{"Mbc3ZeroGivesOne", 0x11, k2M, {{0x2000, 0x80}}, 0, 1},
        BankCase{"Mbc5ZeroIsBankZero", 0x19, k2M, {{0x2000, 0x00}}, 0, 0},
        BankCase{"Mbc5NinthBit", 0x1B, k8M, {{0x3000, 0x01}, {0x2000, 0x05}}, 0, 0x105},
        BankCase{"Mbc5NinthBitWraps", 0x1E, k2M, {{0x3000, 0x01}, {0x2000, 0x05}}, 0, 0x05},
        BankCase{"NoControllerAlwaysOne", 0x00, k32K, {{0x2000, 0x00}, {0x2000, 0x05}}, 0, 1},
        BankCase{"GenericFiveBitRegister", 0x22, 0x80000, {{0x2000, 0x25}}, 0, 0x05},
        BankCase{"GenericZeroGivesOne", 0x22, 0x80000, {{0x2000, 0x00}}, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored register and the effective mapping part ways here: rom_bank holds the raw 5, while
// address resolution and the bus stay on bank 1.
TEST(Cartridge, NoControllerWriteKeepsBankOneButUpdatesTheRegister) {
    Machine m(banked_image(k32K, 0x00));
    m.w(0x2000, 0x05);
    EXPECT_EQ(m.ctx->rom_bank_lower, 0x05);
    EXPECT_EQ(m.ctx->rom_bank, 0x05);
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x4000), 1);
    EXPECT_EQ(m.r(0x4000), 1);
}

TEST(Cartridge, Mbc1MulticartUsesFourBitBanks) {
    std::vector<uint8_t> rom = banked_image(0x100000, 0x01);
    memcpy(&rom[0x104], kLogo, sizeof kLogo);
    // 0x40104 is the logo position in bank 0x10, because 0x40000 / 0x4000 = 0x10. A second logo
    // there is what marks the image as a multicart.
    memcpy(&rom[0x40104], kLogo, sizeof kLogo);
    Machine m(rom);
    ASSERT_EQ(m.ctx->mbc1_multicart, 1);
    m.w(0x4000, 0x01);
    m.w(0x2000, 0x02);
    // The upper register is shifted by four bits here, not five: 1 << 4 joined with 2 gives 0x12.
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x4000), 0x12);
    // The zero test looks at all five written bits before the bank is cut to four. 0x10 is not
    // zero, so it isn't raised to 1, and its low four bits then give 0.
    m.w(0x2000, 0x10);
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x4000), 0x10) << "0x10 selects the sub-cartridge's bank 0";
    m.w(0x6000, 0x01);
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x0000), 0x10);
}

TEST(Cartridge, MulticartNeedsTheLogoNotJustEqualBytes) {
    // Both header places hold the same filler (0), but no logo.
    std::vector<uint8_t> rom(0x100000, 0);
    // The type must be MBC1, otherwise the flag would stay 0 for a reason that has nothing to do
    // with the logo.
    rom[0x147] = 0x01;
    Machine m(rom);
    EXPECT_EQ(m.ctx->mbc1_multicart, 0);
}

TEST(Cartridge, ShortImagesReadInsideTheImageOnly) {
    // 0x6000 bytes: one whole bank; 4000-5FFF come from bank 0.
    std::vector<uint8_t> rom(0x6000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 7);
    rom[0x147] = 0x01;
    Machine m(rom);
    m.w(0x2000, 0x03);
    // The bank count is 1, so the requested bank 3 wraps to 0.
    EXPECT_EQ(gb_resolve_rom_bank(m.ctx, 0x4000), 0);
    EXPECT_EQ(m.r(0x4123), rom[0x0123]);
    uint64_t off = 0;
    EXPECT_TRUE(gb_resolve_rom_offset(m.ctx, 0x5FFF, &off));
    // The offset proves the fallback to bank 0: 0x5FFF - 0x4000 = 0x1FFF, not 0x5FFF, although the
    // image does hold bytes at both places' start.
    EXPECT_EQ(off, 0x1FFFu);

    // Under one whole bank every bank is 0: bytes inside the image read,
    // offsets past its end read 0xFF.
    std::vector<uint8_t> tiny(0x100, 0x42);
    Machine t(tiny);
    EXPECT_EQ(t.r(0x0050), 0x42);
    EXPECT_EQ(t.r(0x4000), 0x42);
    EXPECT_FALSE(gb_resolve_rom_offset(t.ctx, 0x0200, &off));
    EXPECT_EQ(t.r(0x0200), 0xFF);
    // Address 0x4100 maps to offset 0x100 of bank 0, the first one past this image of 0x100 bytes.
    EXPECT_EQ(t.r(0x4100), 0xFF);
    // 0x8000 is the first address above the ROM area, so it has no ROM offset whatever the image
    // size.
    EXPECT_FALSE(gb_resolve_rom_offset(t.ctx, 0x8000, &off));
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
}

TEST(Cartridge, ImageShorterThanHeaderKeepsThePreviousController) {
    Machine m(banked_image(0x80000, 0x13, 3));
    ASSERT_EQ(m.ctx->mbc_type, 0x13);
    ASSERT_EQ(m.ctx->eram_size, 0x8000u);
    // The last index is 0x148, one short of the RAM code at 0x149. The header counts as absent as
    // a whole, even though the type byte at 0x147 is present.
    std::vector<uint8_t> small(0x149, 0xAA);
    ASSERT_TRUE(gb_context_load_rom(m.ctx, small.data(), small.size()));
    EXPECT_EQ(m.ctx->mbc_type, 0x13);
    EXPECT_EQ(m.ctx->eram_size, 0x8000u);
    EXPECT_EQ(m.ctx->rom_size, 0x149u);
    EXPECT_EQ(m.r(0x0148), 0xAA);
    EXPECT_EQ(m.r(0x0149), 0xFF) << "past the end of the image";
    std::vector<uint8_t> none;
    // Size 0 is a valid load that leaves an image with nothing to read, unlike the null pointer
    // with a non-zero size below.
    ASSERT_TRUE(gb_context_load_rom(m.ctx, none.data(), 0));
    EXPECT_EQ(m.r(0x0000), 0xFF);
    EXPECT_FALSE(gb_context_load_rom(nullptr, small.data(), small.size()));
    EXPECT_FALSE(gb_context_load_rom(m.ctx, nullptr, 16)) << "a size without bytes is refused";
}

struct RamCase {
    uint8_t type;
    uint8_t code;
    uint64_t size;
};

class ExternalRamSize : public testing::TestWithParam<RamCase> {};

TEST_P(ExternalRamSize, FollowsTypeAndCode) {
    const RamCase& c = GetParam();
    Machine m(banked_image(0x8000, c.type, c.code));
    EXPECT_EQ(m.ctx->eram_size, c.size);
    // The pointer doubles as a presence flag: it is null exactly when the size is 0.
    EXPECT_EQ(m.ctx->eram != nullptr, c.size != 0);
}

// The codes do not grow with the size: 4 means 128 KiB and 5 means 64 KiB. MBC2 types 0x05 and
// 0x06 have 512 built-in cells whatever the code says, and unknown codes give no RAM.
INSTANTIATE_TEST_SUITE_P(Codes, ExternalRamSize,
                         testing::Values(RamCase{0x03, 0, 0}, RamCase{0x03, 1, 0x800}, RamCase{0x03, 2, 0x2000},
                                         RamCase{0x03, 3, 0x8000}, RamCase{0x03, 4, 0x20000},
                                         RamCase{0x03, 5, 0x10000}, RamCase{0x03, 6, 0}, RamCase{0x03, 0xFF, 0},
                                         RamCase{0x05, 0, 512}, RamCase{0x06, 3, 512}, RamCase{0x0F, 0, 0},
                                         RamCase{0x1B, 4, 0x20000}));

TEST(ExternalRam, EnableRulesPerController) {
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t code;
        uint16_t enable_address;  // 0 = no write needed
        bool always_open;
    } cases[] = {
        {"mbc1", 0x03, 2, 0x0000, false}, {"mbc3", 0x13, 2, 0x1FFF, false}, {"mbc5", 0x1B, 2, 0x0000, false},
        {"mbc2", 0x06, 0, 0x0000, false}, {"rom+ram", 0x08, 2, 0, true},     {"rom+ram+battery", 0x09, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(banked_image(0x8000, c.type, c.code));
        // This write comes before any enable. It must stick on boards without a controller and is
        // lost on the others.
        m.w(0xA000, 0x05);
        if (c.always_open) {
            EXPECT_EQ(m.r(0xA000), 0x05);
            continue;
        }
        EXPECT_EQ(m.r(0xA000), 0xFF) << "closed window reads 0xFF";
        m.w(c.enable_address, 0x1A);  // low nibble 0xA enables
        m.w(0xA000, 0x05);
        // MBC2 stores four bits per cell and the upper half reads as ones, so 0x05 comes back as
        // 0xF5.
        const uint8_t expect = c.type == 0x06 ? 0xF5 : 0x05;
        EXPECT_EQ(m.r(0xA000), expect);
        // Any low nibble other than 0xA closes the window, here 0xB.
        m.w(c.enable_address, 0x0B);
        EXPECT_EQ(m.r(0xA000), 0xFF);
        m.w(c.enable_address, 0x0A);
        EXPECT_EQ(m.r(0xA000), expect) << "disabling keeps the contents";
    }
    // A generic controller never opens its RAM.
    Machine g(banked_image(0x8000, 0x22, 2));
    g.w(0x0000, 0x0A);
    g.w(0xA000, 0x05);
    EXPECT_EQ(g.r(0xA000), 0xFF);
}

TEST(ExternalRam, BanksAndBounds) {
    Machine m(banked_image(0x80000, 0x1B, 3));  // MBC5, 4 banks of 8 KiB
    m.w(0x0000, 0x0A);
    // All four banks are written before any is read. If two banks shared memory, the later write
    // would show up in the earlier bank's read.
    for (uint8_t b = 0; b < 4; b++) {
        m.w(0x4000, b);
        m.w(0xA123, uint8_t(0x40 + b));
    }
    for (uint8_t b = 0; b < 4; b++) {
        m.w(0x4000, b);
        EXPECT_EQ(m.r(0xA123), 0x40 + b);
    }
    m.w(0x4000, 0x0F);  // past the RAM
    m.w(0xA000, 0x99);
    EXPECT_EQ(m.r(0xA000), 0xFF);
    // The write to bank 0x0F must be dropped, not wrapped into one of the four real banks, so the
    // whole RAM is searched for its value.
    for (uint64_t i = 0; i < m.ctx->eram_size; i++) ASSERT_NE(m.ctx->eram[i], 0x99) << "write outside the banks";

    // MBC2: 512 half-bytes repeating through A000-BFFF.
    Machine m2(banked_image(0x8000, 0x06));
    m2.w(0x0000, 0x0A);
    m2.w(0xA001, 0xAB);
    EXPECT_EQ(m2.r(0xA001), 0xFB);
    EXPECT_EQ(m2.r(0xA201), 0xFB);
    // 0xBE01 is 0x1E01 into the window, and 0x1E01 modulo 0x200 is 1, the cell written through
    // 0xA001.
    EXPECT_EQ(m2.r(0xBE01), 0xFB);
    // 2 KiB RAM: 8 KiB window's upper part reads 0xFF.
    Machine s(banked_image(0x8000, 0x03, 1));
    s.w(0x0000, 0x0A);
    // 0xA800 is the first address past 2 KiB and 0xA7FF, used below, is the last one inside.
    s.w(0xA800, 0x11);
    EXPECT_EQ(s.r(0xA800), 0xFF);
    s.w(0xA7FF, 0x22);
    EXPECT_EQ(s.r(0xA7FF), 0x22);
}

TEST(ExternalRam, Mbc1RamBankFollowsMode) {
    Machine m(banked_image(0x80000, 0x03, 3));
    m.w(0x0000, 0x0A);
    m.w(0x4000, 0x02);
    EXPECT_EQ(m.ctx->ram_bank, 0) << "mode 0 keeps RAM bank 0";
    // The value written to 0x4000 in mode 0 was remembered, so the change of mode alone brings RAM
    // bank 2 into effect.
    m.w(0x6000, 0x01);
    EXPECT_EQ(m.ctx->ram_bank, 2);
    m.w(0x4000, 0x03);
    EXPECT_EQ(m.ctx->ram_bank, 3);
    m.w(0x6000, 0x00);
    EXPECT_EQ(m.ctx->ram_bank, 0);
}

TEST(Mbc3Clock, RegisterSelectAndRamReturn) {
    Machine m(banked_image(0x80000, 0x10, 3));
    m.w(0x0000, 0x0A);
    m.w(0x4000, 0x02);
    m.w(0xA000, 0x77);
    m.w(0x4000, 0x08);
    EXPECT_EQ(m.ctx->rtc_mode, 1);
    // Values 8 to 12 pick a clock register and 0 to 3 a RAM bank. 5 is neither and leaves the
    // selection as it was.
    m.w(0x4000, 0x05);  // ignored
    EXPECT_EQ(m.ctx->rtc_mode, 1);
    EXPECT_EQ(m.ctx->rtc_reg, 8);
    m.w(0x4000, 0x00);
    EXPECT_EQ(m.ctx->rtc_mode, 0);
    EXPECT_EQ(m.ctx->ram_bank, 0);
    m.w(0x4000, 0x02);
    EXPECT_EQ(m.r(0xA000), 0x77);
}

TEST(Mbc3Clock, WritesGoLiveReadsComeFromTheLatch) {
    Machine m(banked_image(0x8000, 0x0F));
    m.w(0x0000, 0x0A);
    // Seconds and hours are reduced by remainder, not by a bit mask: 75 % 60 = 15, whereas the low
    // six bits of 75 would give 11, and 30 % 24 = 6.
    const struct {
        uint8_t reg, value, live;
    } writes[] = {{8, 75, 15}, {9, 59, 59}, {10, 30, 6}, {11, 0xFE, 0xFE}, {12, 0x41, 0x41}};
    for (const auto& w : writes) {
        m.w(0x4000, w.reg);
        m.w(0xA000, w.value);
    }
    EXPECT_EQ(m.ctx->rtc.s, 15);
    EXPECT_EQ(m.ctx->rtc.m, 59);
    EXPECT_EQ(m.ctx->rtc.h, 6);
    EXPECT_EQ(m.ctx->rtc.dl, 0xFE);
    EXPECT_EQ(m.ctx->rtc.dh, 0x41);
    EXPECT_EQ(m.ctx->rtc.active, 0) << "bit 6 halts the clock";
    m.w(0x4000, 8);
    EXPECT_EQ(m.r(0xA000), 0) << "nothing latched yet";
    m.w(0x4000, 13);
    EXPECT_EQ(m.ctx->rtc_reg, 8) << "13 is not a clock register";
    m.ctx->rtc_reg = 13;  // as a foreign savestate could leave it
    EXPECT_EQ(m.r(0xA000), 0xFF);
    // With no valid register selected the write is dropped, so the seconds keep the 15 from above.
    m.w(0xA000, 0x12);
    EXPECT_EQ(m.ctx->rtc.s, 15);

    // Latch sequences: 0,1 latches; 1 alone and 0,0,1 do not.
    const struct {
        std::vector<uint8_t> seq;
        bool latched;
    } seqs[] = {{{1}, false}, {{0, 0, 1}, false}, {{0, 1}, true}, {{0, 2, 1}, false}};
    for (const auto& s : seqs) {
        // Clearing the latched seconds first means a 15 can come only from a new latch. The live
        // seconds are still 15 because the clock is halted.
        m.ctx->rtc.latched_s = 0;
        m.ctx->rtc.latch_state = 0;
        for (uint8_t v : s.seq) m.w(0x6000, v);
        m.w(0x4000, 8);
        EXPECT_EQ(m.r(0xA000), s.latched ? 15 : 0);
    }
    m.w(0x4000, 12);
    m.w(0xA000, 0x00);
    EXPECT_EQ(m.ctx->rtc.active, 1);
}

// The last five fields are the expected registers. The day count has nine bits, eight in dl and
// the ninth in bit 0 of dh; bit 7 of dh is the carry. Setting dh directly in the state leaves
// active alone, so the row with bit 6 set still runs.
TEST(Mbc3Clock, AdvanceRollsOverAndOnlyClockCartridgesRun) {
    struct Case {
        uint8_t s, m, h, dl, dh;
        uint32_t seconds;
        uint8_t es, em, eh, edl, edh;
    } cases[] = {
        {59, 59, 23, 0xFF, 0x00, 1, 0, 0, 0, 0x00, 0x01},   // day 255 -> 256
        {59, 59, 23, 0xFF, 0x01, 1, 0, 0, 0, 0x00, 0x80},   // day 511 wraps, carry
        {59, 59, 23, 0xFF, 0x7F, 1, 0, 0, 0, 0x00, 0xFE},   // bits 1-6 kept, bit 0 cleared
        {10, 20, 5, 3, 0x80, 65, 15, 21, 5, 3, 0x80},       // carry stays
    };
    for (const Case& c : cases) {
        Machine m(banked_image(0x8000, 0x10, 2));
        GBRtcState& r = m.ctx->rtc;
        r.s = c.s; r.m = c.m; r.h = c.h; r.dl = c.dl; r.dh = c.dh;
        // The time is split one cycle before the end, so the test passes only if the fraction of a
        // second is kept between calls. One second is 0x400000 cycles.
        gb_rtc_tick(m.ctx, c.seconds * 0x400000u - 1);
        gb_rtc_tick(m.ctx, 1);
        EXPECT_EQ(r.s, c.es); EXPECT_EQ(r.m, c.em); EXPECT_EQ(r.h, c.eh);
        EXPECT_EQ(r.dl, c.edl); EXPECT_EQ(r.dh, c.edh);
        EXPECT_EQ(r.last_time, 0u);
    }
    Machine m(banked_image(0x8000, 0x11));  // MBC3 without timer
    gb_rtc_tick(m.ctx, 0x400000);
    EXPECT_EQ(m.ctx->rtc.s, 0);
    Machine h(banked_image(0x8000, 0x0F));
    h.ctx->rtc.active = 0;
    gb_rtc_tick(h.ctx, 0x400000);
    EXPECT_EQ(h.ctx->rtc.s, 0) << "halted clock";
}

TEST(Cartridge, Title) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // placed at 0x134
        size_t size;
        const char* title;
    } cases[] = {
        {"plain", {'Q', 'U', 'O', 'R'}, 0x150, "QUOR"},
        {"full sixteen", std::vector<uint8_t>(16, 'A'), 0x150, "AAAAAAAAAAAAAAAA"},
        {"unprintable cut", {'A', 'B', 0x80, 'C'}, 0x150, "AB"},
        {"first unprintable", {0x01, 'B'}, 0x150, "UNKNOWN_GAME"},
        {"short image", {'A', 'B'}, 0x143, "UNKNOWN_GAME"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom(c.size, 0);
        for (size_t i = 0; i < c.bytes.size() && 0x134 + i < rom.size(); i++) rom[0x134 + i] = c.bytes[i];
        Machine m(rom);
        // Room for the 16 title bytes at 0x134 to 0x143 and the terminator. An image of 0x143
        // bytes misses the last of them and counts as untitled.
        char out[17];
        gb_context_get_rom_title(m.ctx, out);
        EXPECT_STREQ(out, c.title) << c.name;
    }
    GBContext* ctx = gb_context_create(nullptr);
    char out[17];
    gb_context_get_rom_title(ctx, out);
    EXPECT_STREQ(out, "UNKNOWN_GAME");
    EXPECT_EQ(gb_read8(ctx, 0x0100), 0xFF) << "no image loaded";
    gb_context_destroy(ctx);
}

TEST(Cartridge, ArbitraryHeadersStayInBounds) {
    // Every type and RAM code on a small image: loads, and every bank and
    // RAM write the game could make stays inside the allocations (run
    // under a sanitiser this catches overruns; here it catches crashes).
    for (int type = 0; type < 256; type += 1) {
        for (uint8_t code : {uint8_t(0), uint8_t(1), uint8_t(4), uint8_t(0xFF)}) {
            Machine m(banked_image(0x4000 + 0x1234, uint8_t(type), code));
            // These addresses reach each controller register area. The values include 0x0A, which
            // opens RAM, 0x08 and 0x0C, which select clock registers on MBC3, and 0xFF with all
            // bits set.
            for (uint16_t a : {0x0000, 0x2000, 0x3000, 0x4000, 0x6000}) {
                for (uint8_t v : {0x00, 0x0A, 0x08, 0x0C, 0x1F, 0xFF}) {
                    m.w(a, v);
                    (void)m.r(0x4000);
                    (void)m.r(0x7FFF);
                    m.w(0xA000, v);
                    m.w(0xBFFF, v);
                    (void)m.r(0xBFFF);
                }
            }
        }
    }
    SUCCEED();
}

}  // namespace
