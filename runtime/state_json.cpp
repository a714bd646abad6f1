#include "state_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ppu.h"
#include "tick.h"

namespace {

// Writes formatted text until the first failure; later writes do nothing.
struct JsonOut {
    FILE* file;
    bool ok = true;

    void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list args;
        va_start(args, format);
        if (vfprintf(file, format, args) < 0) ok = false;
        va_end(args);
    }

    void bytes(const char* key, const uint8_t* data, size_t count, bool last = false) {
        put("  \"%s\": [", key);
        for (size_t i = 0; i < count && ok; ++i) put("%s%u", i ? ", " : "", static_cast<unsigned>(data[i]));
        put("]%s\n", last ? "" : ",");
    }
};

const char* bool_text(uint8_t v) { return v ? "true" : "false"; }

const char* outcome_text(uint32_t outcome) {
    switch (outcome) {
    case 1: return "committed";
    case 2: return "aborted";
    case 3: return "validation_failed";
    case 4: return "commit_failed";
    default: return "none";
    }
}

// The configuration's texts come from savestates too: never read past the field.
template <size_t N>
int text_len(const char (&text)[N]) {
    return static_cast<int>(strnlen(text, N));
}

}  // namespace

extern "C" bool gb_context_write_state_json(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return false;
    tsrt_settle(ctx);
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    JsonOut out{file};

    uint8_t f = static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                     (ctx->f_c ? 0x10 : 0));
    out.put("{\n");
    out.put("  \"a\": %u,\n", ctx->a);
    out.put("  \"f\": %u,\n", f);
    out.put("  \"b\": %u,\n", ctx->b);
    out.put("  \"c\": %u,\n", ctx->c);
    out.put("  \"d\": %u,\n", ctx->d);
    out.put("  \"e\": %u,\n", ctx->e);
    out.put("  \"h\": %u,\n", ctx->h);
    out.put("  \"l\": %u,\n", ctx->l);
    out.put("  \"sp\": %u,\n", ctx->sp);
    out.put("  \"pc\": %u,\n", ctx->pc);
    out.put("  \"cycles\": %u,\n", ctx->cycles);
    out.put("  \"total_cycles\": %llu,\n", static_cast<unsigned long long>(ctx->total_cycles));
    out.put("  \"completed_frames\": %llu,\n", static_cast<unsigned long long>(ctx->completed_frames));
    out.put("  \"ly\": %u,\n", ctx->ppu ? ctx->ppu->ly : 0u);
    out.put("  \"ppu_mode\": %u,\n", ctx->ppu ? ctx->ppu->mode : 0u);
    const GBRtcState& rtc = ctx->rtc;
    out.put("  \"rtc\": {\"seconds\": %u, \"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, "
            "\"cycle_remainder\": %llu, \"active\": %s},\n",
            rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh, static_cast<unsigned long long>(rtc.last_time),
            bool_text(rtc.active));
    out.bytes("hram_ff80_ff90", ctx->hram, 17);
    out.bytes("hram_ff80_fffe", ctx->hram, 127);
    out.bytes("wram_bank_0_c000_cfff", ctx->wram, 0x1000);
    out.bytes("wram_bank_1_d000_dfff", ctx->wram + 0x1000, 0x1000);
    size_t eram_count = ctx->eram ? (ctx->eram_size < 256 ? static_cast<size_t>(ctx->eram_size) : 256) : 0;
    out.bytes("eram_a000_a0ff", ctx->eram, eram_count);

    const GBHostConfiguration& host = ctx->config.host_configuration;
    bool present = host.present != 0;
    out.put("  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": \"%.*s\", "
            "\"sha256\": \"%.*s\"},\n",
            bool_text(host.present), bool_text(host.applied), bool_text(host.enabled),
            present ? text_len(host.policy_id) : 0, host.policy_id, present ? text_len(host.sha256) : 0,
            host.sha256);

    const GBSemanticTransaction& tx = ctx->semantic_transaction;
    out.put("  \"semantic_transaction\": {\"sequence\": %llu, \"outcome\": \"%s\", \"dirty_ranges\": [",
            static_cast<unsigned long long>(tx.sequence), outcome_text(tx.outcome));
    unsigned ranges = tx.dirty_range_count < 16 ? tx.dirty_range_count : 16;
    for (unsigned i = 0; i < ranges; ++i) {
        const GBDirtyRange& r = tx.dirty_ranges[i];
        out.put("%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %u}", i ? ", " : "", r.space, r.bank,
                r.address, r.width);
    }
    out.put("]},\n  \"dispatch_fallbacks\": %llu\n}\n", static_cast<unsigned long long>(ctx->dispatch_fallbacks));

    bool written = out.ok && fflush(file) == 0 && !ferror(file);
    bool closed = fclose(file) == 0;
    if (!closed) return false;
    if (!written) {
        remove(path);
        return false;
    }
    return true;
}
