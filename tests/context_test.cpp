// Context life cycle: configuration defaults, post-boot registers and I/O
// bytes per console situation, what a reset keeps, the platform callbacks
// and the save identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_stats.h"
#include "cartridge.h"
#include "gb_context.h"
#include "persistence.h"
#include "ppu.h"

// Allocation failures on demand: this executable's calloc fails for one
// chosen size and otherwise forwards to the C library's. A sanitizer brings
// its own allocator, which memory from the C library's calloc would confuse,
// so a sanitized build (GB_SANITIZE) keeps the real calloc.
#if defined(GB_TESTS_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GB_TEST_CALLOC_OVERRIDE 0
#else
#define GB_TEST_CALLOC_OVERRIDE 1
// __libc_calloc is glibc's own entry to its allocator. The override below must forward to this
// name, because a call to calloc from inside it would come straight back to itself.
extern "C" void* __libc_calloc(size_t n, size_t size);
// Zero means no size is chosen and every request is forwarded. A test sets it just before the call
// under test and clears it straight after.
static size_t g_failing_calloc_size = 0;
// A definition in the executable takes the place of the C library's for the whole process, so
// library code that calls calloc comes through here too. The match is on the product, so calloc(1,
// 160) and calloc(160, 1) count as the same request, and any unrelated request with that total
// fails as well.
extern "C" void* calloc(size_t n, size_t size) {
    if (g_failing_calloc_size != 0 && n * size == g_failing_calloc_size) return nullptr;
    return __libc_calloc(n, size);
}
#endif

namespace {

// A header-sized image; `licensee` is byte 0x14B and `title` goes to 0x134.
std::vector<uint8_t> image(size_t size, uint8_t licensee, const char* title, const char* new_licensee = "") {
    std::vector<uint8_t> rom(size, 0);
    // The loop stops at the title's terminator or the image's end, whichever comes first. Nothing
    // stops it at 0x143, so a title must have at most 16 characters or it runs into the header
    // fields behind it.
    for (size_t i = 0; title[i] && 0x134 + i < size; i++) rom[0x134 + i] = uint8_t(title[i]);
    // An image of exactly 0x14B bytes ends just before this byte, so the licensee argument is then
    // dropped. kNoLicensee relies on that.
    if (size > 0x14B) rom[0x14B] = licensee;
    // The test for 0x145 covers both writes. The two characters lie behind the title's last byte,
    // 0x143, so they never change title_sum. A one-character string would store its terminator as
    // the second byte.
    if (size > 0x145 && new_licensee[0]) {
        rom[0x144] = uint8_t(new_licensee[0]);
        rom[0x145] = uint8_t(new_licensee[1]);
    }
    return rom;
}

// Adds the 16 title bytes modulo 256, so the image must reach at least 0x144 bytes. For "QUORLIN"
// the full sum is 0x22A and the result 0x2A, which is the B that CompatOtherTitle expects.
uint8_t title_sum(const std::vector<uint8_t>& rom) {
    uint8_t s = 0;
    for (int i = 0x134; i <= 0x143; i++) s = uint8_t(s + rom[i]);
    return s;
}

// A title whose checksum is 0x43: one byte 0x43.
const char kTitle43[] = "C";
// A title whose checksum is 0x58.
const char kTitle58[] = "X";

// The first four members set a situation up and the rest are the state expected after the reset.
// The table below fills them by position, so a new member in the middle shifts every later value.
struct BootCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    std::vector<uint8_t> rom;
    // F comes second, before B, unlike the usual alphabetical listing; the initialisers follow
    // this order.
    uint8_t a, f, b, c, d, e, h, l;
    // The full 16-bit divider. Its high byte must also show up as I/O byte 0x04: 0xABCC gives
    // 0xAB.
    uint16_t div;
    bool cgb_io;  // the CGB-only I/O values and SC 0x7F
    // The reset may rewrite the configured mode: models 0 and 2 are expected to force 1 back to 0,
    // while model 1 keeps both 1 and 2.
    uint8_t compat_after;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in BootCase's namespace. Without it a failure would show the struct as raw bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class PostBoot : public testing::TestWithParam<BootCase> {};

TEST_P(PostBoot, RegistersAndIoBytes) {
    const BootCase& c = GetParam();
    // Value initialisation leaves audio_enabled at 0, so no sound processor is created and the
    // sound bytes expected below must come from the context's own reset.
    GBConfig cfg{};
    cfg.model = c.model;
    cfg.cgb_compatibility_mode = c.compat;
    cfg.serial_enabled = 1;
    GBContext* ctx = gb_context_create(&cfg);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->ppu, nullptr);
    // An empty vector stands for no cartridge, so the load is left out altogether rather than
    // called with size 0.
    if (!c.rom.empty()) gb_context_load_rom(ctx, c.rom.data(), c.rom.size());
    // The reset has to follow the load, since in compatibility mode the expected registers depend
    // on the header: B is the title sum, and HL changes with it.
    gb_context_reset(ctx, true);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, c.compat_after);
    EXPECT_EQ(ctx->a, c.a);
    EXPECT_EQ(ctx->f, c.f);
    // The flags exist both packed in F and as one byte each, and the reset must set both forms
    // alike. 0xB0 is 1011 in the high nibble, so Z, H and C are set and N is clear.
    EXPECT_EQ(ctx->f_z, (c.f >> 7) & 1);
    EXPECT_EQ(ctx->f_n, (c.f >> 6) & 1);
    EXPECT_EQ(ctx->f_h, (c.f >> 5) & 1);
    EXPECT_EQ(ctx->f_c, (c.f >> 4) & 1);
    EXPECT_EQ(ctx->b, c.b);
    EXPECT_EQ(ctx->c, c.c);
    EXPECT_EQ(ctx->d, c.d);
    EXPECT_EQ(ctx->e, c.e);
    EXPECT_EQ(ctx->h, c.h);
    EXPECT_EQ(ctx->l, c.l);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->div_counter, c.div);

    const uint8_t* io = ctx->io;
    // Values that hold in every situation. Index 0x80 is not address FF80: the array keeps IE,
    // which the guest sees at FFFF, right behind the 128 I/O bytes.
    const struct {
        uint8_t index, value;
    } common[] = {
        {0x00, 0xCF}, {0x01, 0x00}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0xF8}, {0x0F, 0xE1}, {0x10, 0x80},
        {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF}, {0x14, 0xBF}, {0x16, 0x3F}, {0x17, 0x00}, {0x18, 0xFF},
        {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F}, {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF},
        {0x21, 0x00}, {0x22, 0x00}, {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1}, {0x80, 0x00},
    };
    for (const auto& e : common) EXPECT_EQ(io[e.index], e.value) << "I/O index " << std::hex << int(e.index);
    EXPECT_EQ(io[0x04], uint8_t(c.div >> 8));
    // The I/O bytes follow the model while the registers follow the mode, so the two can disagree:
    // model 1 with mode 2 has the registers of model 0 but the CGB value 0x7F here.
    EXPECT_EQ(io[0x02], c.cgb_io ? 0x7F : 0x7E);
    EXPECT_EQ(io[0x46], c.cgb_io ? 0x00 : 0xFF);
    const struct {
        uint8_t index, value;
    } cgb_only[] = {{0x4D, 0x7E}, {0x4F, 0xFE}, {0x51, 0xFF}, {0x52, 0xFF}, {0x53, 0xFF}, {0x54, 0xFF},
                    {0x55, 0xFF}, {0x56, 0x3E}, {0x68, 0xC0}, {0x6A, 0xC0}, {0x70, 0xF8}};
    for (const auto& e : cgb_only) {
        // The palette-index copies belong to the picture processor's reset too.
        if (!c.cgb_io && (e.index == 0x68 || e.index == 0x6A)) continue;
        // Outside the CGB these bytes must read 0 in the array, not the value from the table.
        EXPECT_EQ(io[e.index], c.cgb_io ? e.value : 0) << "I/O index " << std::hex << int(e.index);
    }
    // Bytes outside both tables stay 0 (the picture processor's reset
    // refreshes its own copies, 0x40-0x4B, so those are left out).
    for (int i : {0x03, 0x08, 0x15, 0x1F, 0x27, 0x30, 0x50, 0x57, 0x71, 0x7F}) EXPECT_EQ(io[i], 0) << i;
    gb_context_destroy(ctx);
}

// 0x150 bytes is the smallest image holding the whole header. Licensee 0x01 makes the title count,
// so B becomes 0x43.
const std::vector<uint8_t> kLicensed43 = image(0x150, 0x01, kTitle43);
// An old licensee byte of 0x33 refers to the two-character code at 0x144. "01" there counts like
// the old code 0x01, so B becomes the title sum 0x58.
const std::vector<uint8_t> kLicensed58 = image(0x150, 0x33, kTitle58, "01");
// The title sum is 0x43 again, but the licensee does not qualify, so B must be 0 and HL 0x007C.
// This separates the licence test from the title test.
const std::vector<uint8_t> kUnlicensed = image(0x150, 0x02, kTitle43);
const std::vector<uint8_t> kNewLicenseeOther = image(0x150, 0x33, kTitle43, "02");
const std::vector<uint8_t> kOtherTitle = image(0x150, 0x01, "QUORLIN");
// The whole title is present here, yet the image ends before 0x14B, so the reset must treat it as
// unlicensed instead of reading past the end.
const std::vector<uint8_t> kShort = image(0x145, 0x01, kTitle43);
const std::vector<uint8_t> kNoLicensee = image(0x14B, 0x01, kTitle43);  // 0x14B lies outside

// In the mode 1 cases B is the title sum only with a qualifying licensee, and HL is 0x991A for the
// sums 0x43 and 0x58 but 0x007C otherwise. The names become part of the test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Situations, PostBoot,
    testing::Values(
        BootCase{"Dmg", 0, 0, {}, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, false, 0},
        BootCase{"DmgCompatForcedOff", 0, 1, kLicensed43, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC,
                 false, 0},
        BootCase{"NativeCgb", 1, 0, kLicensed43, 0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000, true, 0},
        BootCase{"Compat43", 1, 1, kLicensed43, 0x11, 0x80, 0x00, 0x43, 0x00, 0x08, 0x99, 0x1A, 0x0000, true, 1},
        BootCase{"Compat58NewLicensee", 1, 1, kLicensed58, 0x11, 0x80, 0x00, 0x58, 0x00, 0x08, 0x99, 0x1A, 0x0000,
                 true, 1},
        BootCase{"CompatOtherTitle", 1, 1, kOtherTitle, 0x11, 0x80, 0x00, title_sum(kOtherTitle), 0x00, 0x08, 0x00,
                 0x7C, 0x0000, true, 1},
        BootCase{"CompatUnlicensed", 1, 1, kUnlicensed, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000, true,
                 1},
        BootCase{"CompatNewLicenseeNot01", 1, 1, kNewLicenseeOther, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C,
                 0x0000, true, 1},
        BootCase{"CompatShortImage", 1, 1, kShort, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000, true, 1},
        BootCase{"CompatLicenseeByteOutside", 1, 1, kNoLicensee, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C,
                 0x0000, true, 1},
        BootCase{"CompatNoImage", 1, 1, {}, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000, true, 1},
        BootCase{"Model1Compat2TakesDmgRegisters", 1, 2, kLicensed43, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D,
                 0xABCC, true, 2},
        BootCase{"Model1Compat2ShortImage", 1, 2, kShort, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC,
                 true, 2},
        BootCase{"Model2IsDmg", 2, 1, kLicensed43, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, false,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Context, NullConfigurationDefaults) {
    // The statistics are set up and then switched off by hand, so the 1 checked below can only
    // come from the creation.
    audio_stats_init();
    g_audio_stats.enabled = 0;
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_value, 100u);
    EXPECT_EQ(ctx->config.cgb_supported, 0);
    EXPECT_EQ(ctx->config.rtc_override, 0);
    EXPECT_NE(ctx->apu, nullptr) << "audio on creates the sound processor";
    EXPECT_EQ(g_audio_stats.enabled, 1) << "and enables the statistics";
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_NE(ctx->wram, nullptr);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_EQ(ctx->last_joypad, 0xFF);
    EXPECT_EQ(ctx->rom_bank, 1);
    EXPECT_EQ(ctx->wram_bank, 1);
    gb_context_destroy(ctx);
    // Null must be accepted by both calls. There is nothing to compare; the test passes if they
    // return.
    gb_context_destroy(nullptr);
    gb_context_reset(nullptr, true);
}

TEST(Context, CreationFailsWhenARecordCannotBeAllocated) {
    // The picture-processor record is as essential as the guest memories:
    // without it no frame could ever finish.
#if !GB_TEST_CALLOC_OVERRIDE
    GTEST_SKIP() << "calloc cannot be replaced in a sanitized build";
#else
    // Each size picks out one allocation by its total alone. 0x8000 is the work RAM with its eight
    // 4 KiB banks, 127 is HRAM from FF80 to FFFE, and 129 is the 128 I/O bytes plus IE. When one
    // of these buffers changes size, this list must follow.
    const size_t sizes[] = {ppu_record_size(), sizeof(GBContext), 0x8000, 0x4000, 160, 127, 129};
    for (size_t size : sizes) {
        g_failing_calloc_size = size;
        GBContext* ctx = gb_context_create(nullptr);
        // Cleared before the expectation, so that a request of the same size made while a failure
        // is reported is not refused too.
        g_failing_calloc_size = 0;
        EXPECT_EQ(ctx, nullptr) << "allocation of " << size << " bytes failed";
        gb_context_destroy(ctx);
    }
    // With the override forwarding again, creation must succeed, which shows that the failed
    // attempts left nothing behind that blocks a later one.
    GBContext* ctx = gb_context_create(nullptr);
    EXPECT_NE(ctx, nullptr);
    gb_context_destroy(ctx);
#endif
}

TEST(Context, AudioOffCreatesNoSoundProcessor) {
    // The configuration is copied, so the change to audio_enabled below stays local to this test.
    GBConfig cfg = *Quorlin_default_config();
    EXPECT_EQ(cfg.model, 1u);
    EXPECT_EQ(cfg.cgb_supported, 1);
    EXPECT_EQ(cfg.cgb_only, 1);
    EXPECT_EQ(cfg.audio_enabled, 1);
    EXPECT_EQ(cfg.serial_enabled, 1);
    EXPECT_EQ(cfg.reserved_value, 100u);
    cfg.audio_enabled = 2;  // only exactly 1 switches audio on
    // An earlier test in the same process may have left this at 1, which would hide whether this
    // creation switched it on.
    g_audio_stats.enabled = 0;
    GBContext* ctx = gb_context_create(&cfg);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->apu, nullptr);
    EXPECT_EQ(g_audio_stats.enabled, 0);
    gb_context_destroy(ctx);
}

TEST(Context, ResetKeepsCountersAndClearsStatistics) {
    GBContext* ctx = gb_context_create(nullptr);
    // Every field gets a value different from what a cleared one would hold, so that kept and
    // cleared can be told apart afterwards.
    ctx->cycles = 1234;
    ctx->total_cycles = 99999;
    ctx->frame_cycles = 4321;
    ctx->completed_frames = 7;
    ctx->dispatch_fallbacks = 3;
    ctx->hotspots[0].used = 1;
    ctx->fallback_site_count = 2;
    ctx->perf_counters[16] = 5;
    ctx->ime = 1;
    ctx->halted = 1;
    ctx->cgb_system_cycle_remainder = 1;
    ctx->dma.active = 1;
    ctx->hdma.active = 1;
    ctx->serial_active = 1;
    ctx->rtc_mode = 1;
    ctx->rtc.s = 33;
    ctx->mbc_type = 0x13;
    ctx->ram_enabled = 1;
    ctx->tima_reload_state = 3;
    ctx->persistence_rejected = 1;
    gb_context_set_save_id(ctx, "Keep");
    ctx->wram[5] = 0x5A;
    gb_context_reset(ctx, true);
    EXPECT_EQ(ctx->cycles, 1234u);
    EXPECT_EQ(ctx->total_cycles, 99999u);
    EXPECT_EQ(ctx->frame_cycles, 4321u);
    EXPECT_EQ(ctx->completed_frames, 0u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx->hotspots[0].used, 0);
    EXPECT_EQ(ctx->fallback_site_count, 0);
    EXPECT_EQ(ctx->perf_counters[16], 0u);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 0);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->hdma.active, 0);
    EXPECT_EQ(ctx->serial_active, 0);
    EXPECT_EQ(ctx->rtc_mode, 0);
    EXPECT_EQ(ctx->rtc.s, 33) << "clock registers are kept";
    EXPECT_EQ(ctx->mbc_type, 0x13);
    EXPECT_EQ(ctx->ram_enabled, 0);
    EXPECT_EQ(ctx->tima_reload_state, 3);
    EXPECT_EQ(ctx->persistence_rejected, 1);
    EXPECT_STREQ(ctx->save_id, "Keep");
    EXPECT_EQ(ctx->wram[5], 0x5A);

    // A soft reset keeps registers and the divider and leaves I/O at 0.
    ctx->a = 0x42;
    // Deliberately not 0xABCC, the divider that a reset with true sets for this model, so that a
    // rewrite would be noticed.
    ctx->div_counter = 0x1234;
    gb_context_reset(ctx, false);
    EXPECT_EQ(ctx->a, 0x42);
    EXPECT_EQ(ctx->div_counter, 0x1234);
    // The first six of these were non-zero after the reset before, for example 0xCF at index 0x00,
    // so the soft reset has to clear them actively.
    for (int i : {0x00, 0x02, 0x07, 0x0F, 0x10, 0x26, 0x4D, 0x70, 0x80}) EXPECT_EQ(ctx->io[i], 0) << i;
    // Destroying a context with this flag set prints the suppression line, so it is lowered first
    // to keep this test's output quiet.
    ctx->persistence_rejected = 0;
    gb_context_destroy(ctx);
}

TEST(Context, SaveIdentity) {
    GBContext* ctx = gb_context_create(nullptr);
    std::vector<uint8_t> rom(0x150, 0);
    memcpy(&rom[0x134], "TITLE", 5);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // Room for 63 characters and the terminator. The getter takes no size, so a caller must supply
    // this much. The array is left uninitialised, so the first case passes only if the getter
    // writes byte 63 itself.
    char id[64];
    const struct {
        const char* set;
        std::string expect;
    } cases[] = {
        {"Quorlin", "Quorlin"},
        {"", "TITLE"},
        {nullptr, "TITLE"},
        {"0123456789012345678901234567890123456789012345678901234567890123456789",
         "012345678901234567890123456789012345678901234567890123456789012"},
    };
    for (const auto& c : cases) {
        // A known identity goes in first, so the null and empty cases must really remove it; a
        // setter that ignored them would return "junk".
        gb_context_set_save_id(ctx, "junk");
        gb_context_set_save_id(ctx, c.set);
        gb_context_get_save_id(ctx, id);
        EXPECT_EQ(std::string(id), c.expect);
        EXPECT_EQ(id[63], 0);
    }
    // The stored identity is now the 63 digits of the last case. "TITLE" still does not count as
    // different, so the argument is compared with the image's title and not with the stored
    // identity.
    EXPECT_FALSE(gb_save_id_differs_from_legacy_title(ctx, "TITLE"));
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx, "Quorlin"));
    gb_context_set_save_id(nullptr, "x");
    gb_context_destroy(ctx);
}

// Counts the loader calls of a battery cartridge.
int g_battery_loads = 0;
int g_rtc_loads = 0;
// Answers false, as if no data were found, so a further attempt under another name would show up
// as a second count.
bool count_battery(GBContext*, const char*, void*, uint64_t) {
    ++g_battery_loads;
    return false;
}
bool count_rtc(GBContext*, const char*, void*, uint64_t) {
    ++g_rtc_loads;
    return false;
}

TEST(Context, CallbacksLoadOnceOnFirstInstall) {
    GBContext* ctx = gb_context_create(nullptr);
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x147] = 0x10;  // MBC3 + timer + RAM + battery
    // Header code 0x02 means 8 KiB of cartridge RAM, which gives the battery loader something to
    // fill.
    rom[0x149] = 0x02;
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // The counters are globals that outlive a test, so they start from 0 here in case the test is
    // run repeatedly.
    g_battery_loads = g_rtc_loads = 0;

    GBPlatformCallbacks no_loader{};
    no_loader.load_rtc_data = count_rtc;
    gb_set_platform_callbacks(ctx, &no_loader);
    EXPECT_EQ(g_battery_loads, 0);
    EXPECT_EQ(g_rtc_loads, 0) << "nothing loads while the battery loader is empty";

    GBPlatformCallbacks with_loader{};
    with_loader.load_battery_ram = count_battery;
    with_loader.load_rtc_data = count_rtc;
    // The load belongs to the first installation that brings a battery loader, not to the first
    // call: the one above must not have used it up.
    gb_set_platform_callbacks(ctx, &with_loader);
    // Identity is the title "" -> "UNKNOWN_GAME" and no save_id: one try each.
    EXPECT_EQ(g_battery_loads, 1);
    EXPECT_EQ(g_rtc_loads, 1);

    gb_set_platform_callbacks(ctx, &with_loader);
    EXPECT_EQ(g_battery_loads, 1) << "a third installation loads nothing again";
    EXPECT_EQ(g_rtc_loads, 1);
    // Installing null must leave the earlier callbacks in place rather than clear them.
    gb_set_platform_callbacks(ctx, nullptr);
    EXPECT_EQ(ctx->callbacks.load_battery_ram, count_battery);
    gb_context_destroy(ctx);
}

int g_samples = 0;
TEST(Context, AudioCallbackForwardsOnlyWhenSet) {
    GBContext* ctx = gb_context_create(nullptr);
    // With no callback installed, and then with no context, the sample must simply be dropped. Had
    // either call been counted, the total below would be more than 3 + 4 = 7.
    gb_audio_callback(ctx, 1, 2);
    gb_audio_callback(nullptr, 1, 2);
    GBPlatformCallbacks cb{};
    // A lambda without captures converts to the plain function pointer needed here, which is why
    // the sum lives in a global.
    cb.audio_sample = [](GBContext*, int16_t l, int16_t r) { g_samples += l + r; };
    gb_set_platform_callbacks(ctx, &cb);
    gb_audio_callback(ctx, 3, 4);
    EXPECT_EQ(g_samples, 7);
    gb_context_destroy(ctx);
}

TEST(Context, RejectedPersistencePrintsTheSuppressionLine) {
    GBContext* ctx = gb_context_create(nullptr);  // no cartridge RAM at all
    ctx->persistence_rejected = 1;
    // Capturing begins after creation, so only what the destruction prints is searched.
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[TSRT] Automatic persistence save suppressed because persisted data was rejected during "
                       "load\n"),
              std::string::npos);
}

}  // namespace
