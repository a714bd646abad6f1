// The JSON state dump: member order and text layout, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ppu.h"
#include "state_json.h"
#include "support/process_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Formats bytes as the dump does: 1 and 2 give "[1, 2]", and no bytes give "[]". to_string
// promotes each byte to int, so it prints a number and not a character.
std::string byte_list(const uint8_t* data, size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(data[i]);
    return s + "]";
}

// Finds the line of one member ("  \"key\": ...").
std::string member_line(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line, prefix = "  \"" + key + "\": ";
    // Only a line that starts with the indented key matches, so a key nested inside another
    // member's line is not found. The result keeps the trailing comma but not the newline; a
    // missing member gives an empty string, which fails the comparison.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}

// Gives each test a fresh context and a temporary directory. Tests may point eram at arrays of
// their own, so the original pointer and size are kept from SetUp on and put back at the end.
class StateJson : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("json");
        ctx_ = gb_context_create(nullptr);
        ASSERT_NE(ctx_, nullptr);
        saved_eram_ = ctx_->eram;
        saved_eram_size_ = ctx_->eram_size;
    }
    void TearDown() override {
        // Must come before the destroy, so that the context is torn down with its own RAM pointer
        // and not with a test's stack or static array.
        ctx_->eram = saved_eram_;
        ctx_->eram_size = saved_eram_size_;
        gb_context_destroy(ctx_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes over the same file on each call, so a test can change the context and dump again in a
    // loop.
    std::string dump() {
        std::string p = dir_ + "/state.json";
        EXPECT_TRUE(gb_context_write_state_json(ctx_, p.c_str()));
        return read_file_text(p);
    }

    std::string dir_;
    GBContext* ctx_ = nullptr;
    uint8_t* saved_eram_ = nullptr;
    uint64_t saved_eram_size_ = 0;
};

// Sets every dumped member to a known value and compares the whole text, so a change of order,
// spacing or number format fails here.
TEST_F(StateJson, WholeDocumentLayout) {
    ctx_->a = 0x11; ctx_->b = 2; ctx_->c = 3; ctx_->d = 4; ctx_->e = 5; ctx_->h = 6; ctx_->l = 7;
    ctx_->f = 0xFF;  // the stored byte is not used
    // Z is 0x80 and C is 0x10, so the dump must show 144 and not the 255 stored in f.
    ctx_->f_z = 1; ctx_->f_n = 0; ctx_->f_h = 0; ctx_->f_c = 1;
    ctx_->sp = 0xFFFE; ctx_->pc = 0x0150;
    // 4000000000 does not fit a signed 32-bit number and 123456789012 does not fit 32 bits at all,
    // so a too narrow format shows up.
    ctx_->cycles = 4000000000u; ctx_->total_cycles = 123456789012ull; ctx_->completed_frames = 42;
    if (ctx_->ppu) { ctx_->ppu->ly = 144; ctx_->ppu->mode = 1; }
    ctx_->rtc = GBRtcState{};
    ctx_->rtc.s = 1; ctx_->rtc.m = 2; ctx_->rtc.h = 3; ctx_->rtc.dl = 4; ctx_->rtc.dh = 0xC1;
    // This field appears in the dump under the name cycle_remainder.
    ctx_->rtc.last_time = 99; ctx_->rtc.active = 1;
    for (int i = 0; i < 127; ++i) ctx_->hram[i] = static_cast<uint8_t>(i * 3);
    for (int i = 0; i < 0x2000; ++i) ctx_->wram[i] = static_cast<uint8_t>(i * 7);
    ctx_->wram[0x2000] = 0xEE;  // bank 2: not dumped
    uint8_t eram[2048];
    for (int i = 0; i < 2048; ++i) eram[i] = static_cast<uint8_t>(255 - i);
    ctx_->eram = eram; ctx_->eram_size = sizeof eram;
    GBHostConfiguration& host = ctx_->config.host_configuration;
    memset(&host, 0, sizeof host);
    // Flags are written as true or false: 7 must come out as true, not as a number.
    host.present = 1; host.enabled = 7;
    strcpy(host.policy_id, "policy");
    memset(host.sha256, 'a', sizeof host.sha256);  // no terminator: never read past the field
    ctx_->semantic_transaction = GBSemanticTransaction{};
    ctx_->semantic_transaction.sequence = 5;
    ctx_->semantic_transaction.outcome = 3;
    ctx_->semantic_transaction.dirty_range_count = 2;
    // The values are space, bank, address and width in that order, as the expected text below
    // shows; 0xC000 is 49152.
    ctx_->semantic_transaction.dirty_ranges[0] = {1, 2, 0xC000, 16};
    ctx_->semantic_transaction.dirty_ranges[1] = {0, 0, 0x0100, 1};
    ctx_->dispatch_fallbacks = 77;

    std::string want = "{\n  \"a\": 17,\n  \"f\": 144,\n  \"b\": 2,\n  \"c\": 3,\n  \"d\": 4,\n  \"e\": 5,\n  \"h\": 6,\n"
                       "  \"l\": 7,\n  \"sp\": 65534,\n  \"pc\": 336,\n  \"cycles\": 4000000000,\n"
                       "  \"total_cycles\": 123456789012,\n  \"completed_frames\": 42,\n";
    // A context without a PPU still has both members, as zeroes.
    want += ctx_->ppu ? "  \"ly\": 144,\n  \"ppu_mode\": 1,\n" : "  \"ly\": 0,\n  \"ppu_mode\": 0,\n";
    want += "  \"rtc\": {\"seconds\": 1, \"minutes\": 2, \"hours\": 3, \"day_low\": 4, \"day_high\": 193, "
            "\"cycle_remainder\": 99, \"active\": true},\n";
    // Both ends of the range count: 0xFF80 to 0xFF90 is 17 bytes, and 0xFF80 to 0xFFFE is 127.
    want += "  \"hram_ff80_ff90\": " + byte_list(ctx_->hram, 17) + ",\n";
    want += "  \"hram_ff80_fffe\": " + byte_list(ctx_->hram, 127) + ",\n";
    want += "  \"wram_bank_0_c000_cfff\": " + byte_list(ctx_->wram, 4096) + ",\n";
    want += "  \"wram_bank_1_d000_dfff\": " + byte_list(ctx_->wram + 4096, 4096) + ",\n";
    // Only the first 256 of the 2048 bytes are shown, here 255 down to 0.
    want += "  \"eram_a000_a0ff\": " + byte_list(eram, 256) + ",\n";
    want += "  \"host_configuration\": {\"present\": true, \"applied\": false, \"enabled\": true, \"policy_id\": "
            "\"policy\", \"sha256\": \"" + std::string(sizeof host.sha256, 'a') + "\"},\n";
    want += "  \"semantic_transaction\": {\"sequence\": 5, \"outcome\": \"validation_failed\", \"dirty_ranges\": "
            "[{\"space\": 1, \"bank\": 2, \"address\": 49152, \"width\": 16}, {\"space\": 0, \"bank\": 0, "
            "\"address\": 256, \"width\": 1}]},\n";
    want += "  \"dispatch_fallbacks\": 77\n}\n";
    EXPECT_EQ(dump(), want);
}

struct FlagCase {
    uint8_t z, n, h, c;
    unsigned f;
};

TEST_F(StateJson, FlagByteIsBuiltFromTheFourFlags) {
    // Each flag has its own bit: Z 128, N 64, H 32 and C 16, together 240. The low four bits stay
    // zero.
    const FlagCase cases[] = {{1, 1, 1, 1, 240}, {0, 0, 0, 1, 16}, {0, 1, 0, 0, 64}, {0, 0, 1, 0, 32}, {0, 0, 0, 0, 0}};
    for (const FlagCase& c : cases) {
        ctx_->f_z = c.z; ctx_->f_n = c.n; ctx_->f_h = c.h; ctx_->f_c = c.c;
        EXPECT_EQ(member_line(dump(), "f"), "  \"f\": " + std::to_string(c.f) + ",");
    }
}

TEST_F(StateJson, ExternalRamExtent) {
    // The dump shows the smaller of the RAM size and 256 bytes. 100 bytes of RAM give 100 values,
    // and a null pointer with size 0 gives an empty list.
    struct { uint64_t size; size_t shown; } cases[] = {{0, 0}, {2048, 256}, {8192, 256}, {100, 100}};
    static uint8_t eram[8192];
    for (size_t i = 0; i < sizeof eram; ++i) eram[i] = static_cast<uint8_t>(i);
    for (auto c : cases) {
        ctx_->eram = c.size ? eram : nullptr;
        ctx_->eram_size = c.size;
        ctx_->ram_bank = 3;  // the mapped bank does not matter
        EXPECT_EQ(member_line(dump(), "eram_a000_a0ff"), "  \"eram_a000_a0ff\": " + byte_list(eram, c.shown) + ",");
    }
}

TEST_F(StateJson, OutcomeTextsAndRangeCap) {
    // The index is the outcome number. The last entry is for 5, which has no text of its own and
    // falls back to "none".
    const char* names[] = {"none", "committed", "aborted", "validation_failed", "commit_failed", "none"};
    for (uint32_t o = 0; o < 6; ++o) {
        ctx_->semantic_transaction = GBSemanticTransaction{};
        ctx_->semantic_transaction.outcome = o;
        EXPECT_NE(member_line(dump(), "semantic_transaction").find(std::string("\"outcome\": \"") + names[o] + "\""),
                  std::string::npos);
    }
    // A count past the record's 16 entries (from a damaged savestate) shows 16.
    ctx_->semantic_transaction.dirty_range_count = 200;
    std::string line = member_line(dump(), "semantic_transaction");
    size_t n = 0;
    // Each range has one "space" key, so counting the keys counts the ranges. The ++at steps off
    // the last match; without it find would return the same place for ever.
    for (size_t at = 0; (at = line.find("\"space\"", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 16u);
}

TEST_F(StateJson, HostTextsEmptyUnlessPresent) {
    GBHostConfiguration& host = ctx_->config.host_configuration;
    memset(&host, 0, sizeof host);
    // Both texts are filled while present stays 0, so the empty strings below come from the flag
    // and not from empty fields.
    strcpy(host.policy_id, "hidden");
    strcpy(host.sha256, "hidden");
    EXPECT_EQ(member_line(dump(), "host_configuration"),
              "  \"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, "
              "\"policy_id\": \"\", \"sha256\": \"\"},");
}

// Stored texts may hold any bytes (a savestate carries them): the document
// stays valid JSON.
TEST_F(StateJson, HostTextsAreEscaped) {
    GBHostConfiguration& host = ctx_->config.host_configuration;
    memset(&host, 0, sizeof host);
    host.present = 1;
    strcpy(host.policy_id, "a\"b\\c\nd\te\x01\x7f\xc3\xa9");
    memset(host.sha256, 'f', sizeof host.sha256);  // no terminator: the field ends it
    const std::string line = member_line(dump(), "host_configuration");
    EXPECT_NE(line.find("\"policy_id\": \"a\\\"b\\\\c\\nd\\te\\u0001\\u007f\\u00c3\\u00a9\", "), std::string::npos)
        << line;
    // The closing quote and brace directly after the text prove that nothing beyond the field was
    // read into it.
    EXPECT_NE(line.find("\"sha256\": \"" + std::string(sizeof host.sha256, 'f') + "\"}"), std::string::npos) << line;
}

TEST_F(StateJson, RefusesAndFails) {
    EXPECT_FALSE(gb_context_write_state_json(nullptr, (dir_ + "/x.json").c_str()));
    EXPECT_FALSE(gb_context_write_state_json(ctx_, nullptr));
    EXPECT_FALSE(gb_context_write_state_json(ctx_, ""));
    // The writer reports failure for a missing directory and does not create it.
    std::string missing = dir_ + "/no/such/dir/x.json";
    EXPECT_FALSE(gb_context_write_state_json(ctx_, missing.c_str()));
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
