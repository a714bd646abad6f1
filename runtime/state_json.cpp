#include "state_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "durable_file.h"

#include "ppu.h"
#include "tick.h"

namespace {

// The document is built in memory and written whole through a stage file,
// so a failed dump leaves the previous file as it was.
struct JsonOut {
    std::string text;
    bool ok = true;

    void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int n = vsnprintf(nullptr, 0, format, args);
        if (n < 0) {
            ok = false;
        } else {
            const size_t at = text.size();
            text.resize(at + size_t(n) + 1);
            vsnprintf(&text[at], size_t(n) + 1, format, again);
            text.resize(at + size_t(n));
        }
        va_end(again);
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

// A text as a JSON string's contents: quote, backslash, control and
// non-ASCII bytes escaped, so any stored bytes give a valid document. The
// configuration's texts come from savestates too: never read past the field.
template <size_t N>
std::string json_text(const char (&text)[N]) {
    std::string out;
    for (size_t i = 0; i < N && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out.push_back(char(c));
            }
        }
    }
    return out;
}

// Opened without blocking (a FIFO nobody reads fails at once instead of
// holding the end of the run), then written whole in blocking mode.
bool write_into_stream(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    const int flags = ok ? fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace

extern "C" bool gb_context_write_state_json(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return false;
    tsrt_settle(ctx);
    JsonOut out;
    out.text.reserve(64 * 1024);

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
    const std::string policy_id = present ? json_text(host.policy_id) : std::string();
    const std::string sha256 = present ? json_text(host.sha256) : std::string();
    out.put("  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": \"%s\", "
            "\"sha256\": \"%s\"},\n",
            bool_text(host.present), bool_text(host.applied), bool_text(host.enabled), policy_id.c_str(),
            sha256.c_str());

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

    if (!out.ok) return false;
    // A stream the user names (/dev/stdout, a pipe, /dev/null) has no
    // previous dump to keep and cannot be replaced: the text goes into it.
    struct stat st;
    if (stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return write_into_stream(path, out.text);
    // Otherwise never through the target itself: a failure cannot cut the
    // previous dump short, and nothing that is not a regular file is replaced.
    return tsrt_durable_write_file(path, out.text.data(), out.text.size(), nullptr);
}
