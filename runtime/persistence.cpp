// Battery RAM and cartridge-clock persistence through the platform callbacks.
#include "persistence.h"
#include <cstdio>
#include <cstring>
#include <ctime>
#include "cartridge.h"

namespace {

// Cartridge types whose RAM is loaded from a save. Only the load path asks this;
// gb_context_save_battery_snapshot goes by the presence of cartridge RAM.
bool is_battery_type(uint8_t t) {
    switch (t) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

// The size test guarantees that the header bytes up to 0x149, which include the cartridge type and
// RAM size, are present.
bool has_header(const GBContext* ctx) { return ctx->rom && ctx->rom_size >= 0x14A; }
bool is_clock_type(const GBContext* ctx) { return ctx->mbc_type == 0x0F || ctx->mbc_type == 0x10; }
bool has_eram(const GBContext* ctx) { return ctx->eram && ctx->eram_size; }

// With the override on, the configured time is used and the host clock is not read. A failed host
// clock gives 0, which the loader takes as unknown and so skips the catch-up.
uint64_t now_seconds(const GBContext* ctx) {
    if (ctx->config.rtc_override == 1) return ctx->config.rtc_unix_time;
    const time_t t = time(nullptr);
    return t > 0 ? uint64_t(t) : 0;
}

// Assembled byte by byte, so the record reads the same on any host. Each byte is widened before
// its shift, since 0x80 or more shifted by 24 would not fit a signed int.
uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t read_u64(const uint8_t* p) { return uint64_t(read_u32(p)) | uint64_t(read_u32(p + 4)) << 32; }
void write_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i)); }
void write_u64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i)); }

}  // namespace

extern "C" {

// The name under which saves are stored: the explicit save id if there is one, otherwise the ROM
// title. `out` must hold 64 bytes.
void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    memset(out, 0, 64);
    if (ctx && ctx->save_id[0]) {
        // At most 63 characters are copied, so the last zero from the memset always terminates the
        // name.
        memcpy(out, ctx->save_id, strnlen(ctx->save_id, 63));
        return;
    }
    char title[17];
    gb_context_get_rom_title(ctx, title);
    memcpy(out, title, strlen(title));
}

// Fills cartridge RAM in place through the callback, trying the current save id first and the ROM
// title second.
void gb_context_try_load_battery_ram(GBContext* ctx) {
    if (!ctx || !has_header(ctx) || !has_eram(ctx) || !ctx->callbacks.load_battery_ram ||
        !is_battery_type(ctx->mbc_type))
        return;
    char id[64];
    gb_context_get_save_id(ctx, id);
    if (ctx->callbacks.load_battery_ram(ctx, id, ctx->eram, ctx->eram_size)) {
        printf("[TSRT] Loaded battery RAM for '%s'\n", id);
        return;
    }
    // After a refusal an older file is not taken in its place: the exit
    // save is suppressed, so play on it would be lost.
    if (ctx->save_id[0] && !ctx->persistence_rejected && gb_save_id_differs_from_legacy_title(ctx, id)) {
        // The title is used for reading only. The next save goes out under the save id, so data
        // found here moves to the new name.
        char title[17];
        gb_context_get_rom_title(ctx, title);
        if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, ctx->eram_size))
            printf("[TSRT] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

// Checks magic and version before touching `out`, which stays unchanged on failure. The version is
// reported even for a rejected record. Both `out` and `version` may be null.
bool tsrt_decode_rtc_persistence(const uint8_t record[40], GBRtcPersistenceDecoded* out, uint32_t* version) {
    if (!record) return false;
    const uint32_t magic = read_u32(record);
    const uint32_t v = read_u32(record + 4);
    if (version) *version = v;
    if (magic != GB_RTC_RECORD_MAGIC || (v != 1 && v != 2)) return false;
    if (out) {
        memset(out, 0, sizeof *out);
        out->unix_time = read_u64(record + 8);
        out->cycle_remainder = read_u64(record + 16);
        // One copy fills the eleven fields from s to latch_state, so their order in the struct
        // must match bytes 24 to 34 of the record.
        uint8_t* regs = &out->s;
        memcpy(regs, record + 24, 11);
    }
    return true;
}

// Restores the clock registers, then moves them forward by the real time that passed since the
// save.
void gb_context_try_load_rtc(GBContext* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->callbacks.load_rtc_data || !is_clock_type(ctx)) return;
    if (ctx->config.ignore_rtc_persistence == 1) {
        printf("[TSRT] RTC persistence load explicitly ignored\n");
        return;
    }
    char id[64];
    gb_context_get_save_id(ctx, id);
    uint8_t buffer[40] = {};
    const char* used = id;
    bool legacy = false;
    char title[17];
    if (!ctx->callbacks.load_rtc_data(ctx, id, buffer, sizeof buffer)) {
        if (!ctx->save_id[0] || ctx->persistence_rejected || !gb_save_id_differs_from_legacy_title(ctx, id)) return;
        gb_context_get_rom_title(ctx, title);
        // Cleared again so that nothing a failed first attempt left behind can mix with the second
        // record.
        memset(buffer, 0, sizeof buffer);
        if (!ctx->callbacks.load_rtc_data(ctx, title, buffer, sizeof buffer)) return;
        used = title;
        legacy = true;
    }
    GBRtcPersistenceDecoded rec;
    uint32_t version = 0;
    if (!tsrt_decode_rtc_persistence(buffer, &rec, &version)) {
        // With this set, gb_context_save_battery_snapshot refuses to write and later loads skip
        // the title fallback.
        ctx->persistence_rejected = 1;
        fprintf(stderr,
                "[TSRT] Rejected RTC data for '%s': unsupported magic or version; automatic persistence overwrite "
                "suppressed\n",
                used);
        return;
    }
    GBRtcState& r = ctx->rtc;
    r.s = rec.s; r.m = rec.m; r.h = rec.h; r.dl = rec.dl; r.dh = rec.dh;
    r.latched_s = rec.latched_s; r.latched_m = rec.latched_m; r.latched_h = rec.latched_h;
    r.latched_dl = rec.latched_dl; r.latched_dh = rec.latched_dh;
    r.latch_state = rec.latch_state;
    // Bit 6 of dh is the clock's halt flag.
    r.active = (rec.dh & 0x40) ? 0 : 1;
    // Keeps the part below one second, which is 4194304 cycles.
    r.last_time = rec.cycle_remainder & 0x3FFFFF;
    const uint64_t now = now_seconds(ctx);
    // A halted clock, an unknown time on either side, or a host clock that has gone backwards
    // leaves the registers as saved.
    if (rec.unix_time != 0 && r.active && now != 0 && now > rec.unix_time)
        gb_rtc_advance_seconds(ctx, now - rec.unix_time);
    if (legacy)
        printf("[TSRT] Loaded RTC data for '%s' via legacy title fallback\n", used);
    else
        printf("[TSRT] Loaded RTC data for '%s' (serialization v%u)\n", used, version);
}

// Carries the seconds through minutes, hours and days: 23:59:50 plus 20 seconds gives t = 70, so s
// = 10, and the carry of 1 rolls minutes and hours to 0 and adds a day.
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds) {
    if (!ctx || seconds == 0) return;
    GBRtcState& r = ctx->rtc;
    uint64_t t = r.s + seconds;
    r.s = uint8_t(t % 60);
    uint64_t carry = t / 60;
    t = r.m + carry;
    r.m = uint8_t(t % 60);
    carry = t / 60;
    t = r.h + carry;
    r.h = uint8_t(t % 24);
    carry = t / 24;
    // The day count has nine bits: dl holds the low eight and bit 0 of dh the ninth.
    const uint64_t days = uint64_t(r.dh & 1) * 256 + r.dl + carry;
    uint8_t dh = r.dh & 0x40;
    // Bit 7 records day overflow and stays set once it is on. Day 511 plus one gives 512, which
    // stores day 0 with this bit set.
    if (days >= 512 || (r.dh & 0x80)) dh |= 0x80;
    dh |= uint8_t((days >> 8) & 1);
    r.dh = dh;
    r.dl = uint8_t(days & 0xFF);
    r.active = (dh & 0x40) ? 0 : 1;
    // The latched copies follow too, replacing those restored from the record.
    r.latched_s = r.s;
    r.latched_m = r.m;
    r.latched_h = r.h;
    r.latched_dl = r.dl;
    r.latched_dh = r.dh;
}

// Saves RAM and clock independently, so a failure of one does not stop the other. A cartridge
// without RAM or without a clock counts that half as success, but a clock with no save callback is
// a failure.
bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx) return false;
    bool battery = true;
    if (has_eram(ctx)) battery = gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    bool clock = true;
    if (is_clock_type(ctx)) {
        if (!ctx->callbacks.save_rtc_data) {
            clock = false;
        } else {
            // Zeroed first, so the five reserved bytes at the end are written as zero.
            uint8_t rec[40] = {};
            const GBRtcState& r = ctx->rtc;
            write_u32(rec, GB_RTC_RECORD_MAGIC);
            write_u32(rec + 4, GB_RTC_RECORD_VERSION);
            // The loader measures the time away from this stamp.
            write_u64(rec + 8, now_seconds(ctx));
            write_u64(rec + 16, r.last_time);
            // This order is the file format and must match the field order that
            // tsrt_decode_rtc_persistence copies into.
            const uint8_t regs[11] = {r.s, r.m, r.h, r.dl, r.dh, r.latched_s, r.latched_m,
                                      r.latched_h, r.latched_dl, r.latched_dh, r.latch_state};
            memcpy(rec + 24, regs, sizeof regs);
            char id[64];
            gb_context_get_save_id(ctx, id);
            clock = ctx->callbacks.save_rtc_data(ctx, id, rec, sizeof rec);
            if (clock)
                printf("[TSRT] Saved RTC data for '%s' (serialization v%u)\n", id, unsigned(GB_RTC_RECORD_VERSION));
            else
                printf("[TSRT] Failed to save RTC data for '%s'\n", id);
        }
    }
    return battery && clock;
}

// Writes the bytes in `data`, which need not be the live RAM but must match its size exactly.
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, uint64_t size) {
    if (!ctx || !has_eram(ctx) || ctx->eram_size != size || !data || !ctx->callbacks.save_battery_ram) return false;
    if (ctx->persistence_rejected) {
        fprintf(stderr, "[TSRT] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char id[64];
    gb_context_get_save_id(ctx, id);
    const bool r = ctx->callbacks.save_battery_ram(ctx, id, data, size);
    if (r)
        printf("[TSRT] Saved battery RAM for '%s'\n", id);
    else
        printf("[TSRT] Failed to save battery RAM for '%s'\n", id);
    return r;
}
}
