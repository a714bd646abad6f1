// The link-time wrappers behind translator_recording.h, and the checks that
// they record what they should.
#include <gtest/gtest.h>

#include "quorlin_test_paths.h"

#include <cstdio>
#include <cstring>

#include "memory_bus.h"
#include "tick.h"
#include "fallback.h"
#include "translator_recording.h"
#include "cpu_test_machine.h"

// The wrappers below and the tests share this one instance, so a recording has to be stopped
// before its results are read or another test ticks.
QRecorder g_qrec;

// Resets the log and the T offset but leaves mem alone, so a cartridge or RAM pattern loaded
// beforehand is still there when recording begins.
void QRecorder::start() {
    on = true;
    t = 0;
    events.clear();
    fallbacks.clear();
}

namespace {
// Borrowed, not owned: the record must outlive its use here. Null selects kEmpty.
const QuorlinProgram* g_program = nullptr;
const QuorlinProgram kEmpty = {nullptr, {0}, 0, 0, 0, {0}};
}  // namespace

void quorlin_test_use_program(const QuorlinProgram* program) { g_program = program; }

extern "C" const QuorlinProgram* Quorlin_program(void) { return g_program ? g_program : &kEmpty; }

// An unreadable file and an empty one both give an empty vector, so callers have to judge by size.
std::vector<uint8_t> quorlin_read_file(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// The size test needs every bank up to the requested one: bank 1 takes at least 0x8000 bytes. It
// comes before the copies, so a failed load leaves mem as it was, and a successful one does not
// touch 0x8000 and up.
bool quorlin_load_testcart(unsigned bank) {
    std::vector<uint8_t> rom = quorlin_read_file(QUORLIN_TESTCART_ROM);
    if (rom.size() < 0x4000u * (bank + 1)) return false;
    std::memcpy(g_qrec.mem, rom.data(), 0x4000);
    std::memcpy(g_qrec.mem + 0x4000, rom.data() + 0x4000u * bank, 0x4000);
    return true;
}

extern "C" {
// With the linker's symbol wrapping, calls to a wrapped name arrive at __wrap_ and __real_ reaches
// the original. The names must match exactly, hence the C linkage.
void __real_gb_tick(GBContext* ctx, uint32_t cycles);
uint8_t __real_gb_read8(GBContext* ctx, uint16_t address);
void __real_gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
uint16_t __real_gb_read16(GBContext* ctx, uint16_t address);
void __real_gb_write16(GBContext* ctx, uint16_t address, uint16_t value);
uint8_t __real_tsrt_read8_impl(GBContext* ctx, uint16_t address, bool oam_corruption);
void __real_tsrt_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_corruption);
void __real_tsrt_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                           uint16_t variants);

static uint8_t rec_read(uint16_t a) {
    uint8_t v = g_qrec.mem[a];
    g_qrec.events.push_back({QEvent::Read, g_qrec.t, a, v});
    return v;
}
// The event is logged even for addresses below 0x8000, where the store is dropped to keep the
// loaded code intact.
static void rec_write(uint16_t a, uint8_t v) {
    g_qrec.events.push_back({QEvent::Write, g_qrec.t, a, v});
    if (a >= 0x8000) g_qrec.mem[a] = v;
}

// The event is pushed before t advances, so it holds the tick's starting offset: ticks of 3 and
// then 1 are logged at 0 and 3. Zero-cycle ticks are forwarded but leave no event.
void __wrap_gb_tick(GBContext* ctx, uint32_t cycles) {
    if (g_qrec.on && cycles) {
        g_qrec.events.push_back({QEvent::Tick, g_qrec.t, ctx->pc, cycles});
        g_qrec.t += cycles;
    }
    __real_gb_tick(ctx, cycles);
}
uint8_t __wrap_gb_read8(GBContext* ctx, uint16_t a) { return g_qrec.on ? rec_read(a) : __real_gb_read8(ctx, a); }
void __wrap_gb_write8(GBContext* ctx, uint16_t a, uint8_t v) {
    if (g_qrec.on) rec_write(a, v);
    else __real_gb_write8(ctx, a, v);
}
uint16_t __wrap_gb_read16(GBContext* ctx, uint16_t a) {
    if (!g_qrec.on) return __real_gb_read16(ctx, a);
    // Read in a statement of its own because the operands of | have no fixed order, and the low
    // byte must be logged first. The second address wraps from FFFF to 0000.
    uint8_t lo = rec_read(a);
    return (uint16_t)(lo | rec_read((uint16_t)(a + 1)) << 8);
}
void __wrap_gb_write16(GBContext* ctx, uint16_t a, uint16_t v) {
    if (!g_qrec.on) return __real_gb_write16(ctx, a, v);
    // Low byte first, as in the 16-bit read: 0x1234 at C000 stores 34 there and 12 at C001, both
    // at the same T offset.
    rec_write(a, (uint8_t)v);
    rec_write((uint16_t)(a + 1), (uint8_t)(v >> 8));
}
uint8_t __wrap_tsrt_read8_impl(GBContext* ctx, uint16_t a, bool oam) {
    return g_qrec.on ? rec_read(a) : __real_tsrt_read8_impl(ctx, a, oam);
}
void __wrap_tsrt_write8_impl(GBContext* ctx, uint16_t a, uint8_t v, bool oam) {
    if (g_qrec.on) rec_write(a, v);
    else __real_tsrt_write8_impl(ctx, a, v, oam);
}
void __wrap_tsrt_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                           uint16_t variants) {
    // While recording, the call returns without running anything, so the guest state stays as the
    // dispatcher left it.
    if (!g_qrec.on) return __real_tsrt_execute_dispatch_fallback(ctx, bank, address, reason, variants);
    g_qrec.fallbacks.push_back({bank, address, reason, variants});
}
}

TEST(TranslatorRecording, RecordsTicksAccessesAndFallbacksOnlyWhileOn) {
    TestMachine m;
    g_qrec.start();
    g_qrec.mem[0x8123] = 0x77;
    m.ctx->pc = 0x1234;
    gb_tick(m.ctx, 3);
    EXPECT_EQ(gb_read8(m.ctx, 0x8123), 0x77);
    gb_tick(m.ctx, 1);
    gb_write8(m.ctx, 0x8124, 0x55);
    tsrt_execute_dispatch_fallback(m.ctx, 2, 0x4567, 2, 3);
    g_qrec.stop();
    ASSERT_EQ(g_qrec.events.size(), 4u);
    EXPECT_EQ(g_qrec.events[0].kind, QEvent::Tick);
    EXPECT_EQ(g_qrec.events[0].addr, 0x1234);
    EXPECT_EQ(g_qrec.events[1].kind, QEvent::Read);
    // The read follows 3 ticked cycles and the write follows 3 + 1; accesses themselves add no
    // time.
    EXPECT_EQ(g_qrec.events[1].t, 3u);
    EXPECT_EQ(g_qrec.events[3].kind, QEvent::Write);
    EXPECT_EQ(g_qrec.events[3].t, 4u);
    EXPECT_EQ(g_qrec.mem[0x8124], 0x55);
    ASSERT_EQ(g_qrec.fallbacks.size(), 1u);
    EXPECT_EQ(g_qrec.fallbacks[0], (QFallback{2, 0x4567, 2, 3}));
    // Recording is off by now, so this tick must not add a fifth event.
    gb_tick(m.ctx, 4);
    EXPECT_EQ(g_qrec.events.size(), 4u);
}
