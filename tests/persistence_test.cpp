// Battery RAM and the cartridge-clock record through the platform callbacks:
// which cartridges load and save, the legacy-title retry, the clock catch-up
// and how a refused record blocks every later save.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cartridge.h"
#include "gb_context.h"
#include "persistence.h"

namespace {

// A stand-in for the host files: one store per kind, keyed by identity.
struct Store {
    // The identity is the string the runtime passes to the callback, so a save id and a header
    // title get separate entries for the same game.
    std::map<std::string, std::vector<uint8_t>> battery, rtc;
    // Calls are logged in order and before anything is decided, so a lookup that misses or is
    // refused counts as well. The tests use these lengths to tell one lookup from a lookup plus a
    // retry.
    std::vector<std::string> battery_loads, rtc_loads, battery_saves, rtc_saves;
    // Identities whose stored file the loader refuses, as the host's loader
    // refuses a file of the wrong size: the context is marked.
    std::vector<std::string> refused_battery, refused_rtc;
};
// The callbacks below capture nothing, so they can reach the store only through a global. That
// also means it carries over between tests unless it is cleared.
Store g_store;

// A wrong size counts as missing here and does not mark the context, unlike a refusal. On false
// the destination has not been written to.
bool load_from(std::map<std::string, std::vector<uint8_t>>& m, const char* id, void* dst, uint64_t size) {
    auto it = m.find(id);
    if (it == m.end() || it->second.size() != size) return false;
    memcpy(dst, it->second.data(), size);
    return true;
}

// The load callback returns false both for a missing file and for a refused one, so the mark on
// the context is what tells the runtime the two apart.
bool refuses(GBContext* ctx, const std::vector<std::string>& refused, const char* id) {
    for (const std::string& r : refused)
        if (r == id) {
            ctx->persistence_rejected = 1;
            return true;
        }
    return false;
}

GBPlatformCallbacks store_callbacks() {
    GBPlatformCallbacks cb{};
    cb.load_battery_ram = [](GBContext* ctx, const char* id, void* dst, uint64_t size) {
        g_store.battery_loads.push_back(id);
        // The refusal is checked before the lookup, so a refused identity leaves dst alone even
        // when the store holds data for it.
        if (refuses(ctx, g_store.refused_battery, id)) return false;
        return load_from(g_store.battery, id, dst, size);
    };
    cb.save_battery_ram = [](GBContext*, const char* id, const void* src, uint64_t size) {
        g_store.battery_saves.push_back(id);
        const uint8_t* p = static_cast<const uint8_t*>(src);
        // The bytes are copied because the tests look at them after gb_context_destroy, when the
        // context's memory is gone. A later save under the same identity replaces the whole entry.
        g_store.battery[id] = std::vector<uint8_t>(p, p + size);
        return true;
    };
    cb.load_rtc_data = [](GBContext* ctx, const char* id, void* dst, uint64_t size) {
        g_store.rtc_loads.push_back(id);
        if (refuses(ctx, g_store.refused_rtc, id)) return false;
        return load_from(g_store.rtc, id, dst, size);
    };
    cb.save_rtc_data = [](GBContext*, const char* id, const void* src, uint64_t size) {
        g_store.rtc_saves.push_back(id);
        const uint8_t* p = static_cast<const uint8_t*>(src);
        g_store.rtc[id] = std::vector<uint8_t>(p, p + size);
        return true;
    };
    return cb;
}

// Builds a 32 KiB image of zeros with just the header fields these tests need: title from 0x134,
// cartridge type at 0x147, RAM size code at 0x149. The title is copied without its terminator, and
// the zeros after it end it. It must end before 0x147, or the type byte overwrites its tail.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t ram_code, const char* title = "GAMETITLE") {
    std::vector<uint8_t> rom(0x8000, 0);
    memcpy(&rom[0x134], title, strlen(title));
    rom[0x147] = type;
    rom[0x149] = ram_code;
    return rom;
}

// Lays out the 40-byte record by hand, low byte first, so the tests do not depend on the runtime's
// own encoder: magic at 0, version at 4, Unix time at 8, cycle remainder at 16, live registers at
// 24, latched registers at 29. The default magic 0x47525443 therefore starts with the bytes 43 54
// 52 47.
std::vector<uint8_t> clock_record(uint32_t version, uint64_t unix_time, uint8_t s, uint8_t m, uint8_t h, uint8_t dl,
                                  uint8_t dh, uint64_t remainder = 0, uint32_t magic = 0x47525443) {
    std::vector<uint8_t> r(40, 0);
    for (int i = 0; i < 4; i++) r[i] = uint8_t(magic >> (8 * i));
    for (int i = 0; i < 4; i++) r[4 + i] = uint8_t(version >> (8 * i));
    for (int i = 0; i < 8; i++) r[8 + i] = uint8_t(unix_time >> (8 * i));
    for (int i = 0; i < 8; i++) r[16 + i] = uint8_t(remainder >> (8 * i));
    const uint8_t regs[5] = {s, m, h, dl, dh};
    memcpy(&r[24], regs, 5);
    // The latched registers repeat the live ones, and the bytes from 34 on, where the latch state
    // comes first, stay zero.
    memcpy(&r[29], regs, 5);
    return r;
}

// Reads eight bytes from the highest down, the reverse of how clock_record writes them. There is
// no bounds check, so the record must hold at least o + 8 bytes.
uint64_t u64_at(const std::vector<uint8_t>& r, size_t o) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | r[o + i];
    return v;
}

// Creates a context, installs the store, loads the image: the normal order.
GBContext* start(const std::vector<uint8_t>& rom, const char* save_id, uint64_t override_time = 0,
                 uint8_t ignore = 0) {
    GBConfig cfg{};
    cfg.serial_enabled = 1;
    // Zero stands for no override, so a test cannot pin the host time to 0 through this helper.
    cfg.rtc_override = override_time ? 1 : 0;
    cfg.rtc_unix_time = override_time;
    cfg.ignore_rtc_persistence = ignore;
    GBContext* ctx = gb_context_create(&cfg);
    // The identity and the callbacks must both be set before the image is loaded, because stored
    // data is looked up by that identity through those callbacks. A null save_id is passed on as
    // it is, which is how the title-only case is tested.
    gb_context_set_save_id(ctx, save_id);
    GBPlatformCallbacks cb = store_callbacks();
    gb_set_platform_callbacks(ctx, &cb);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // Whatever a test reads from the context after start has been through this reset too, so
    // restored RAM and clock values must still be there after it.
    gb_context_reset(ctx, true);
    return ctx;
}

class Persistence : public testing::Test {
protected:
    void SetUp() override { g_store = Store{}; }
};

TEST_F(Persistence, WhichCartridgesLoadAndSave) {
    // Each row gives the number of callback calls expected over one whole life of a context. RAM
    // code 2 means 8192 bytes and code 3 means 32768. The MBC2 row has code 0 and still expects
    // 512 bytes, because that RAM is built into the controller chip and not described by the
    // header.
    const struct {
        const char* name;
        uint8_t type, code;
        size_t battery_loads, rtc_loads, battery_saves, rtc_saves;
        uint64_t battery_size;
    } cases[] = {
        {"mbc3 timer ram battery", 0x10, 3, 1, 1, 1, 1, 32768},
        {"mbc3 timer battery no ram", 0x0F, 0, 0, 1, 0, 1, 0},
        {"mbc1 ram battery", 0x03, 2, 1, 0, 1, 0, 8192},
        {"mbc2 battery", 0x06, 0, 1, 0, 1, 0, 512},
        {"mbc1 ram without battery", 0x02, 2, 0, 0, 1, 0, 8192},  // saved at exit, never loaded
        {"mbc3 ram battery no timer", 0x13, 2, 1, 0, 1, 0, 8192},
        {"rom only", 0x00, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_store = Store{};
        testing::internal::CaptureStdout();
        // The identity equals the title, so a missing file is looked up once.
        GBContext* ctx = start(cartridge(c.type, c.code), "GAMETITLE");
        // Destroying the context is what triggers the saves, so the counts can be compared only
        // after this call.
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_store.battery_loads.size(), c.battery_loads);
        EXPECT_EQ(g_store.rtc_loads.size(), c.rtc_loads);
        EXPECT_EQ(g_store.battery_saves.size(), c.battery_saves);
        EXPECT_EQ(g_store.rtc_saves.size(), c.rtc_saves);
        // Indexing the map creates an empty entry for a missing key, so the size is looked at only
        // when a save is expected.
        if (c.battery_saves) {
            EXPECT_EQ(g_store.battery["GAMETITLE"].size(), c.battery_size);
        }
        if (c.rtc_saves) {
            const std::vector<uint8_t>& r = g_store.rtc["GAMETITLE"];
            ASSERT_EQ(r.size(), 40u);
            EXPECT_EQ(r[0], 0x43);
            EXPECT_EQ(r[4], 2) << "written as version 2";
        }
    }
}

// The save id is asked for first and the header title second. Data found under the title is then
// saved under the save id, so the next start would find it at the first lookup.
TEST_F(Persistence, BatteryRoundTripAndLegacyTitle) {
    std::vector<uint8_t> ram(8192, 0);
    ram[5] = 0xAB;
    g_store.battery["GAMETITLE"] = ram;
    testing::internal::CaptureStdout();
    GBContext* ctx = start(cartridge(0x03, 2), "Quorlin");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TSRT] Loaded battery RAM for 'GAMETITLE' via legacy title fallback\n"), std::string::npos);
    EXPECT_EQ(ctx->eram[5], 0xAB);
    ASSERT_EQ(g_store.battery_loads.size(), 2u);
    EXPECT_EQ(g_store.battery_loads[0], "Quorlin");
    // Changing a byte after the load makes the two stored copies differ, which shows where the
    // exit save went: byte 6 must be CD under the save id and still 00 under the title.
    ctx->eram[6] = 0xCD;
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[TSRT] Saved battery RAM for 'Quorlin'\n"),
              std::string::npos);
    EXPECT_EQ(g_store.battery["Quorlin"][6], 0xCD);
    EXPECT_EQ(g_store.battery["GAMETITLE"][6], 0x00) << "the title's file stays untouched";

    // An identity equal to the title is looked up once.
    g_store = Store{};
    testing::internal::CaptureStdout();
    ctx = start(cartridge(0x03, 2), "GAMETITLE");
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_store.battery_loads.size(), 1u);

    // Without an identity the title is the identity, and no retry happens.
    g_store = Store{};
    testing::internal::CaptureStdout();
    ctx = start(cartridge(0x03, 2), nullptr);
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_store.battery_loads.size(), 1u);
    EXPECT_EQ(g_store.battery_loads[0], "GAMETITLE");
}

// After a refusal nothing older is loaded in its place: the exit save is
// suppressed, so play on an older file would be lost.
TEST_F(Persistence, NoLegacyTitleFallbackAfterARefusal) {
    // In the third row only the battery file is refused, yet the cartridge has a clock as well.
    // The refusal of one kind must also stop the title lookup for the other.
    const struct {
        const char* name;
        uint8_t type, code;
        bool refuse_battery, refuse_clock;
    } cases[] = {
        {"battery file refused", 0x03, 2, true, false},
        {"clock file refused", 0x0F, 0, false, true},
        {"battery refused, clock kept apart", 0x10, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_store = Store{};
        // The title's entries are bait: 0x77 in RAM and 20 minutes on the clock would show up in
        // the checks below if the fallback ran. The clock record is saved at time 0, which rules
        // out catch-up, so a wrongly loaded clock would still read 20 minutes.
        std::vector<uint8_t> ram(8192, 0x77);
        g_store.battery["GAMETITLE"] = ram;
        g_store.rtc["GAMETITLE"] = clock_record(2, 0, 10, 20, 3, 4, 0);
        if (c.refuse_battery) g_store.refused_battery.push_back("Quorlin");
        if (c.refuse_clock) g_store.refused_rtc.push_back("Quorlin");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        GBContext* ctx = start(cartridge(c.type, c.code), "Quorlin");
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("legacy title fallback"), std::string::npos) << out;
        for (const std::string& id : g_store.battery_loads) EXPECT_NE(id, "GAMETITLE");
        for (const std::string& id : g_store.rtc_loads) EXPECT_NE(id, "GAMETITLE");
        // The 0x0F row is a cartridge without RAM, so there may be no external RAM to look at.
        if (ctx->eram) {
            EXPECT_EQ(ctx->eram[0], 0) << "the title's battery RAM was loaded";
        }
        EXPECT_NE(ctx->rtc.m, 20) << "the title's clock was loaded";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[TSRT] Automatic persistence save suppressed"),
                  std::string::npos);
    }
}

TEST_F(Persistence, ClockCatchUp) {
    // The host time is pinned to T through the override, which makes the elapsed time of each row
    // exact instead of depending on when the test runs.
    const uint64_t T = 1700000000;
    // In the first row 1000 s is 16 min 40 s. From 23:59:30, 30 s reach midnight and 970 s remain,
    // giving 00:16:10. Day 511 (dl FF, dh bit 0) rolls over to day 0 and sets the carry, 0x80. Bit
    // 0x40 in dh is the halt bit, and it also decides the expected active flag.
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        uint8_t s, m, h, dl, dh, active;
    } cases[] = {
        {"1000 s from 23:59:30 day 511", clock_record(2, T - 1000, 30, 59, 23, 0xFF, 0x01), 10, 16, 0, 0x00, 0x80, 1},
        {"one minute, version 1", clock_record(1, T - 60, 5, 10, 3, 7, 0x00), 5, 11, 3, 7, 0x00, 1},
        {"halted: no catch-up", clock_record(2, T - 1000, 30, 59, 23, 0xFF, 0x41), 30, 59, 23, 0xFF, 0x41, 0},
        {"saved at time 0: no catch-up", clock_record(2, 0, 1, 2, 3, 4, 0x00), 1, 2, 3, 4, 0x00, 1},
        {"clock went backwards", clock_record(2, T + 50, 1, 2, 3, 4, 0x00), 1, 2, 3, 4, 0x00, 1},
        {"carry kept", clock_record(2, T - 1, 0, 0, 0, 0, 0x80), 1, 0, 0, 0, 0x80, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_store = Store{};
        g_store.rtc["Quorlin"] = c.record;
        testing::internal::CaptureStdout();
        GBContext* ctx = start(cartridge(0x0F, 0), "Quorlin", T);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[TSRT] Loaded RTC data for 'Quorlin' (serialization v"), std::string::npos) << out;
        const GBRtcState& r = ctx->rtc;
        EXPECT_EQ(r.s, c.s);
        EXPECT_EQ(r.m, c.m);
        EXPECT_EQ(r.h, c.h);
        EXPECT_EQ(r.dl, c.dl);
        EXPECT_EQ(r.dh, c.dh);
        EXPECT_EQ(r.active, c.active);
        testing::internal::CaptureStdout();
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(g_store.rtc["Quorlin"].size(), 40u);
        // This holds for the halted clock and for the record from the future too. The next start
        // therefore counts from T and not from the time in the old record, so no interval is
        // counted twice.
        EXPECT_EQ(u64_at(g_store.rtc["Quorlin"], 8), T) << "the save writes the overriding time";
    }
}

TEST_F(Persistence, ClockRecordFieldsRoundTrip) {
    GBContext* ctx = start(cartridge(0x10, 2), "Quorlin", 1234);
    // Nearly every field gets a value of its own, so two swapped fields would show in the bytes.
    // 0x41 in dh is the halt bit plus day bit 8.
    ctx->rtc.s = 1; ctx->rtc.m = 2; ctx->rtc.h = 3; ctx->rtc.dl = 4; ctx->rtc.dh = 0x41;
    ctx->rtc.latched_s = 5; ctx->rtc.latched_m = 6; ctx->rtc.latched_h = 7; ctx->rtc.latched_dl = 8;
    ctx->rtc.latched_dh = 9; ctx->rtc.latch_state = 1; ctx->rtc.last_time = 0x123456;
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TSRT] Saved RTC data for 'Quorlin' (serialization v2)\n"), std::string::npos);
    const std::vector<uint8_t>& r = g_store.rtc["Quorlin"];
    // Bytes 24 to 39 in order: five live registers, five latched ones, the latch state, then five
    // zero bytes that fill the record up to 40.
    const std::vector<uint8_t> expect_regs = {1, 2, 3, 4, 0x41, 5, 6, 7, 8, 9, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 24, r.end()), expect_regs);
    EXPECT_EQ(u64_at(r, 16), 0x123456u);
    EXPECT_EQ(u64_at(r, 8), 1234u);

    GBRtcPersistenceDecoded d;
    uint32_t version = 0;
    // The decoder is given no size, so the caller must have made sure that the record is 40 bytes
    // long.
    ASSERT_TRUE(tsrt_decode_rtc_persistence(r.data(), &d, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(d.unix_time, 1234u);
    EXPECT_EQ(d.cycle_remainder, 0x123456u);
    EXPECT_EQ(d.dh, 0x41);
    EXPECT_EQ(d.latched_dh, 9);
    EXPECT_EQ(d.latch_state, 1);

    // Loading the record restores it (halted clock: no catch-up).
    testing::internal::CaptureStdout();
    // 98765 seconds lie between the saved time 1234 and this start, so a catch-up that ignored the
    // halt bit would visibly change the registers.
    ctx = start(cartridge(0x10, 2), "Quorlin", 99999);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->rtc.dh, 0x41);
    EXPECT_EQ(ctx->rtc.latched_m, 6);
    EXPECT_EQ(ctx->rtc.latch_state, 1);
    EXPECT_EQ(ctx->rtc.last_time, 0x123456u);
    EXPECT_EQ(ctx->rtc.active, 0);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

TEST_F(Persistence, RefusedClockRecordSuppressesEverySave) {
    // The ClockCatchUp rows load versions 1 and 2, and these rows sit just outside that range on
    // both sides. All three records are 40 bytes long, so the store hands them over and the
    // refusal comes from their contents.
    const struct {
        const char* name;
        std::vector<uint8_t> record;
    } cases[] = {
        {"version 3", clock_record(3, 0, 1, 2, 3, 4, 0)},
        {"version 0", clock_record(0, 0, 1, 2, 3, 4, 0)},
        {"other magic", clock_record(2, 0, 1, 2, 3, 4, 0, 0, 0x12345678)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_store = Store{};
        g_store.rtc["Quorlin"] = c.record;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        GBContext* ctx = start(cartridge(0x10, 2), "Quorlin");
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find("[TSRT] Rejected RTC data for 'Quorlin': unsupported magic or version; automatic "
                           "persistence overwrite suppressed\n"),
                  std::string::npos);
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(ctx->rtc.s, 0) << "the clock stays as loading the image left it";
        EXPECT_EQ(ctx->rtc.active, 1);
        // The explicit snapshot call is blocked as well as the save at exit.
        EXPECT_FALSE(gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size));
        testing::internal::CaptureStderr();
        gb_context_destroy(ctx);
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[TSRT] Automatic persistence save suppressed"), std::string::npos);
        // The clock record alone was refused, but battery RAM must not be saved either: one mark
        // on the context covers both kinds.
        EXPECT_TRUE(g_store.battery_saves.empty());
        EXPECT_TRUE(g_store.rtc_saves.empty());
    }
}

TEST_F(Persistence, IgnoredClockIsStillSaved) {
    g_store.rtc["Quorlin"] = clock_record(2, 5, 9, 9, 9, 9, 0);
    testing::internal::CaptureStdout();
    // The final 1 asks for the stored clock to be ignored. Nothing is refused in this case, so the
    // exit save goes ahead and replaces the record from time 5 with a clock at zero seconds,
    // stamped 777.
    GBContext* ctx = start(cartridge(0x0F, 0), "Quorlin", 777, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TSRT] RTC persistence load explicitly ignored\n"), std::string::npos);
    EXPECT_TRUE(g_store.rtc_loads.empty());
    EXPECT_EQ(ctx->rtc.s, 0);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(u64_at(g_store.rtc["Quorlin"], 8), 777u);
    EXPECT_EQ(g_store.rtc["Quorlin"][24], 0);
}

TEST_F(Persistence, AdvanceSeconds) {
    GBContext* ctx = gb_context_create(nullptr);
    // Day 255 plus one day is day 256, so dl becomes 0 and bit 0 of dh is set. 512 days come back
    // to day 0 with the carry 0x80, and 513 days on a halted clock give day 1 with 0x40 and 0x80
    // together. The function thus advances a halted clock too, and callers must test the halt bit
    // themselves. 70 s plus 1 is 71, which becomes 1 min 11 s.
    const struct {
        uint8_t s, m, h, dl, dh;
        uint64_t seconds;
        uint8_t es, em, eh, edl, edh;
    } cases[] = {
        {59, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0xFF, 0, 86400, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 86400ull * 512, 0, 0, 0, 0, 0x80},
        {0, 0, 0, 0, 0x40, 86400ull * 513, 0, 0, 0, 1, 0xC0},  // halt bit kept
        {70, 0, 0, 0, 0, 0, 70, 0, 0, 0, 0},                      // 0 seconds changes nothing
        {70, 0, 0, 0, 0, 1, 11, 1, 0, 0, 0},                      // unvalidated values carry through
    };
    for (const auto& c : cases) {
        GBRtcState& r = ctx->rtc;
        r.s = c.s; r.m = c.m; r.h = c.h; r.dl = c.dl; r.dh = c.dh;
        // No row ends with 0xEE seconds, so a match with the live seconds shows that the call
        // rewrote the latch.
        r.latched_s = 0xEE;
        r.active = (c.dh & 0x40) ? 0 : 1;
        gb_rtc_advance_seconds(ctx, c.seconds);
        EXPECT_EQ(r.s, c.es);
        EXPECT_EQ(r.m, c.em);
        EXPECT_EQ(r.h, c.eh);
        EXPECT_EQ(r.dl, c.edl);
        EXPECT_EQ(r.dh, c.edh);
        EXPECT_EQ(r.active, (c.edh & 0x40) ? 0 : 1);
        if (c.seconds) {
            EXPECT_EQ(r.latched_s, r.s) << "the latch follows";
        }
    }
    gb_context_destroy(ctx);
}

}  // namespace
