// Data mods: SHA-256 against the standard's vectors, every way a mod file is
// refused (each leaving the image untouched and no mod active), the limits a
// valid file may reach, what ROM reads through the bus and DMA sources see
// for each bank controller, and a run started with a mod.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cartridge.h"
#include "data_mod.h"
#include "dma.h"
#include "gb_context.h"
#include "memory_bus.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace {

// High nibble first and in lower case, so that 0x5A gives "5a" and the result can be compared
// directly with digests written the usual way.
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

using Sha256Function = void (*)(const void*, uint64_t, uint8_t*);

// The hash is passed in as a pointer so that the same helper drives both implementations. `d`
// starts uninitialised, so a function that leaves its output alone would yield arbitrary text
// here.
std::string sha256_hex(const std::string& message, Sha256Function sha256 = tsrt_sha256) {
    uint8_t d[32];
    sha256(message.data(), message.size(), d);
    return hex(d, 32);
}

// Runs both implementations over the same table, so a failure in just one of them points to that
// implementation and not to the table.
TEST(Sha256, GivesTheStandardDigests) {
    struct Case {
        std::string message, digest;
    };
    // The lengths exercise different padding layouts. A block has 64 bytes, and padding needs one
    // marker byte and eight length bytes: 55 + 1 + 8 = 64 just fits. At 63 the marker fills the
    // block and the length moves to the next; at 64, and at 1000000 (15625 whole blocks), the
    // padding gets a block of its own.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding boundary: 55 bytes still take one block, 56 two.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    // The processor's SHA extensions where it has them, and the portable form.
    for (Sha256Function f : {tsrt_sha256, tsrt_sha256_portable})
        for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.message, f), c.digest) << "length " << c.message.size();
}

// Compares the two implementations with each other instead of with known digests, which allows far
// more lengths than the table above. It shows agreement, not correctness, so it relies on that
// table.
TEST(Sha256, BothFormsAgreeOnEveryLengthAroundTheBlocks) {
    std::string message;
    // A fixed seed makes the message the same on each run, so a failing length can be reproduced.
    // The unsigned arithmetic wraps by definition.
    uint32_t x = 12345;
    for (int i = 0; i < (1 << 20) + 7; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        message.push_back(static_cast<char>(x >> 24));
    }
    // Lengths 0 to 300 meet every remainder modulo 64, with up to four whole blocks before it (300
    // = 4 * 64 + 44). The assertion stops at the first length that differs, since the following
    // ones would probably only repeat the failure.
    for (size_t length = 0; length <= 300; ++length) {
        const std::string part = message.substr(0, length);
        ASSERT_EQ(sha256_hex(part), sha256_hex(part, tsrt_sha256_portable)) << "length " << length;
    }
    // The whole message is 16384 blocks and 7 bytes, so this covers a long run of blocks ending in
    // a partial one.
    EXPECT_EQ(sha256_hex(message), sha256_hex(message, tsrt_sha256_portable));
}

// A null pointer is valid input when the length is zero and gives the digest of the empty message.
// The other two calls check that a null pointer elsewhere makes the function return without
// writing.
TEST(Sha256, EmptyAndNullArguments) {
    uint8_t d[32];
    tsrt_sha256(nullptr, 0, d);
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Overwrites the digest left by the previous call. Without a known fill, the buffer could not
    // show whether the next call wrote to it.
    memset(d, 0x5A, sizeof d);
    tsrt_sha256(nullptr, 3, d);  // no data for a non-zero length: nothing written
    for (uint8_t b : d) ASSERT_EQ(b, 0x5A);
    tsrt_sha256("abc", 3, nullptr);  // no output: nothing to do, no crash
}

// ---------------------------------------------------------------------------
// Mod files

struct ModEntry {
    // Counted from the start of the whole image, not a processor address: 0x4000 is the first byte
    // of bank 1, whichever bank is mapped.
    uint32_t offset;
    // The file stores one length for both arrays, so a well-formed entry needs them equally long.
    // Nothing here enforces that; `bytes()` writes each array out in full.
    std::vector<uint8_t> source, replacement;
    std::optional<uint32_t> length;  // the length field, when not source.size()
};

// Describes a mod file field by field and turns it into bytes on request. The defaults give a
// correct magic, version and header size, while the optional members let a test write a count,
// length or file size that contradicts the contents.
struct ModFile {
    char magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
    // 92 is the sum of the fixed fields: 8 for the magic, 4 + 4 for these two, 8 for the image
    // size, 32 + 32 for digest and identifier, and 4 for the entry count.
    uint32_t abi = 1, header_size = 92;
    uint64_t rom_size = 0;
    uint8_t digest[32] = {};
    uint8_t identifier[32] = {};
    std::optional<uint32_t> count;  // the count field, when not entries.size()
    std::vector<ModEntry> entries;
    std::vector<uint8_t> trailing;
    std::optional<size_t> cut_to;  // the file cut to this many bytes

    // Builds the file afresh from the current members, so a test may change any of them between
    // calls. Fields are appended one by one rather than copied from a struct, which keeps compiler
    // padding and host byte order out of the file.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        // Appends the low `n` bytes of `v`, least significant first: `put(92, 4)` adds 5C 00 00
        // 00.
        auto put = [&](uint64_t v, int n) {
            for (int i = 0; i < n; i++) out.push_back(uint8_t(v >> (8 * i)));
        };
        out.insert(out.end(), magic, magic + 8);
        put(abi, 4);
        put(header_size, 4);
        put(rom_size, 8);
        out.insert(out.end(), digest, digest + 32);
        out.insert(out.end(), identifier, identifier + 32);
        // The override changes just the number written here; the entries that follow are
        // unaffected. That is how a file can claim three entries and hold two.
        put(count ? *count : uint32_t(entries.size()), 4);
        for (const ModEntry& e : entries) {
            put(e.offset, 4);
            put(e.length ? *e.length : uint32_t(e.source.size()), 4);
            out.insert(out.end(), e.source.begin(), e.source.end());
            out.insert(out.end(), e.replacement.begin(), e.replacement.end());
        }
        out.insert(out.end(), trailing.begin(), trailing.end());
        // Cutting comes last, so the position counts from the start of the finished file, trailing
        // bytes included. A cut at or beyond the end changes nothing; it never lengthens the file.
        if (cut_to && *cut_to < out.size()) out.resize(*cut_to);
        return out;
    }
};

// Offset of the first byte of entry `i`'s source bytes in a file.
size_t source_at(const ModFile& m, size_t i) {
    // Skips the header, then for each earlier entry its 8-byte head and two arrays of equal size.
    // With entries of 4 and 3 bytes, the first source starts at 92 + 8 = 100 and the second at 92
    // + 16 + 8 = 116. The sizes come from the arrays, so a `length` override does not move the
    // result.
    size_t at = 92;
    for (size_t k = 0; k < i; k++) at += 8 + 2 * m.entries[k].source.size();
    return at + 8;
}

// A cartridge image whose bytes all differ from their neighbours' pattern,
// with the bank-controller type at 0x147.
std::vector<uint8_t> patterned_image(size_t size, uint8_t type) {
    std::vector<uint8_t> rom(size);
    // Neighbouring bytes differ by 31, and the same place in two adjacent banks differs by 7,
    // because 0x4000 * 31 is a multiple of 256. Offset 0 holds 1 and offset 0x4000 holds 8, so a
    // read from a nearby wrong bank shows up as a wrong value.
    for (size_t i = 0; i < size; i++) rom[i] = uint8_t(i * 31 + (i >> 14) * 7 + 1);
    // The header bytes are set after the pattern, which would otherwise choose an arbitrary
    // controller and RAM size. The size checks allow images too small to hold a header.
    if (size > 0x147) rom[0x147] = type;
    if (size > 0x149) rom[0x149] = 0;
    return rom;
}

// An image a little over 1 MiB (68 banks): patches may reach their limit.
constexpr size_t kOverOneMiB = 0x110000;

// Gives each test its own directory and a context that has no image yet. `load_image` has to run
// before `mod_for_image` and `entry`, because both read `image`, the test's reference copy that
// later reads are compared with.
class DataModTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("data_mod");
        ASSERT_FALSE(dir_.empty());
        ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        gb_context_destroy(ctx);
        // Passing an error code keeps a failed clean-up from throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // May be called repeatedly within a test; the tables below use that to start each case from a
    // fresh image and a reset machine. A failed assertion returns from this helper only, and the
    // calling test goes on.
    void load_image(std::vector<uint8_t> rom) {
        image = std::move(rom);
        ASSERT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
        gb_context_reset(ctx, true);
    }

    // A header that fits the loaded image.
    ModFile mod_for_image() const {
        ModFile m;
        m.rom_size = image.size();
        tsrt_sha256(image.data(), image.size(), m.digest);
        // Fills the identifier with 0xC0 to 0xDF. With 32 different values, a shifted or partly
        // copied identifier cannot compare equal.
        for (int i = 0; i < 32; i++) m.identifier[i] = uint8_t(0xC0 + i);
        return m;
    }

    // An entry replacing `length` bytes at `offset` by their complements.
    ModEntry entry(uint32_t offset, uint32_t length) const {
        ModEntry e{offset, {}, {}, {}};
        for (uint32_t i = 0; i < length; i++) {
            // Bytes beyond the image count as 0, so that entries running past the end can be built
            // for the refusal tests without reading outside `image`.
            uint8_t b = offset + i < image.size() ? image[offset + i] : 0;
            e.source.push_back(b);
            // A complement always differs from its source, so a patched read can never be mistaken
            // for an unpatched one: 0x08 becomes 0xF7.
            e.replacement.push_back(uint8_t(~b));
        }
        return e;
    }

    // Writes the description to one fixed path, replacing the file of the previous call, and
    // returns the loader's status. A failed write is reported without ending the test.
    int load(const ModFile& m) {
        std::string path = dir_ + "/mod.bin";
        EXPECT_TRUE(write_file(path, m.bytes()));
        return tsrt_data_mod_load_file(ctx, path.c_str());
    }

    // The image is as it was loaded and every read sees it unpatched.
    void expect_no_mod(const std::string& what) {
        EXPECT_EQ(ctx->data_mod, nullptr) << what;
        EXPECT_EQ(tsrt_data_mod_entry_count(ctx), 0u) << what;
        // Must be fatal and come before the comparison, which reads `image.size()` bytes from the
        // context's image.
        ASSERT_EQ(ctx->rom_size, image.size()) << what;
        EXPECT_EQ(memcmp(ctx->rom, image.data(), image.size()), 0) << what << ": image changed";
    }

    // Reads of every patched byte give the replacement, its neighbours and
    // the bypass give the image.
    void expect_patched(const std::vector<ModEntry>& entries, const std::string& what) {
        // Patches are applied while reading, so the replacement must appear without the bypass and
        // the image byte with it, at the same offset.
        for (const ModEntry& e : entries) {
            for (size_t i = 0; i < e.replacement.size(); i++) {
                ASSERT_EQ(tsrt_data_mod_read_rom(ctx, e.offset + i, false), e.replacement[i]) << what;
                ASSERT_EQ(tsrt_data_mod_read_rom(ctx, e.offset + i, true), image[e.offset + i]) << what;
            }
        }
        for (const ModEntry& e : entries) {
            // For an entry at offset 0, `before` wraps to the largest 64-bit value. The `e.offset
            // > 0` test below keeps it from being used as an index.
            uint64_t before = uint64_t(e.offset) - 1, after = uint64_t(e.offset) + e.replacement.size();
            bool before_patched = false, after_patched = false;
            // A neighbour may belong to another entry and then rightly reads as patched. With
            // entries at 0x100 and 0x108 of 8 bytes each, the byte after the first is the first
            // byte of the second, so it is left out of the check.
            for (const ModEntry& o : entries) {
                before_patched |= before >= o.offset && before < o.offset + o.replacement.size();
                after_patched |= after >= o.offset && after < o.offset + o.replacement.size();
            }
            if (e.offset > 0 && !before_patched) {
                EXPECT_EQ(tsrt_data_mod_read_rom(ctx, before, false), image[before]);
            }
            // An entry may end exactly at the image end, where there is no following byte to
            // compare.
            if (after < image.size() && !after_patched) {
                EXPECT_EQ(tsrt_data_mod_read_rom(ctx, after, false), image[after]);
            }
        }
        EXPECT_EQ(memcmp(ctx->rom, image.data(), image.size()), 0) << what << ": image changed";
    }

    GBContext* ctx = nullptr;
    std::vector<uint8_t> image;
    std::string dir_;
};

TEST_F(DataModTest, EveryMalformedFileIsRefusedWithItsStatusAndLeavesNoMod) {
    // Over 1 MiB, so that the limit on all lengths together can be reached.
    load_image(patterned_image(kOverOneMiB, 0x19));
    const uint64_t size = image.size();
    // The base for the cases below: two entries in ascending order, in banks 0 and 1. It must
    // itself load, since each case changes a copy of it and the refusal has to come from that
    // change.
    const ModFile valid = [&] {
        ModFile m = mod_for_image();
        m.entries = {entry(0x150, 4), entry(0x4000, 3)};
        return m;
    }();
    // `change` edits a copy of the valid description, and `status` is the code the loader must
    // then return.
    struct Case {
        const char* name;
        std::function<void(ModFile&)> change;
        int status;
    };
    // The cuts inside entries use `source_at` on the valid layout. 100 + 2 leaves two of the first
    // entry's four source bytes; 116 + 5 leaves the second entry's three source bytes and two of
    // its three replacement bytes.
    const Case cases[] = {
        {"empty file", [](ModFile& m) { m.cut_to = 0; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"header one byte short", [](ModFile& m) { m.cut_to = 91; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"magic of another format", [](ModFile& m) { m.magic[6] = '2'; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"magic without its zero byte", [](ModFile& m) { m.magic[7] = '!'; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"ABI version 2", [](ModFile& m) { m.abi = 2; }, GB_DATA_MOD_ABI_MISMATCH},
        {"ABI version 0", [](ModFile& m) { m.abi = 0; }, GB_DATA_MOD_ABI_MISMATCH},
        {"ABI version 2 with a wrong header size too",
         [](ModFile& m) {
             // With two fields wrong at once, the expected status fixes the order of the checks:
             // the version is judged before the header size.
             m.abi = 2;
             m.header_size = 96;
         },
         GB_DATA_MOD_ABI_MISMATCH},
        {"header size 96", [](ModFile& m) { m.header_size = 96; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"header size 0", [](ModFile& m) { m.header_size = 0; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"image size one larger", [&](ModFile& m) { m.rom_size = size + 1; }, GB_DATA_MOD_ROM_MISMATCH},
        {"image size one smaller", [&](ModFile& m) { m.rom_size = size - 1; }, GB_DATA_MOD_ROM_MISMATCH},
        {"digest one bit off", [](ModFile& m) { m.digest[31] ^= 1; }, GB_DATA_MOD_ROM_MISMATCH},
        {"no entries",
         [](ModFile& m) {
             m.entries.clear();
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"count 4097", [](ModFile& m) { m.count = 4097; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"count above the entries present", [](ModFile& m) { m.count = 3; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"count below the entries present", [](ModFile& m) { m.count = 1; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry head cut short", [](ModFile& m) { m.cut_to = 92 + 5; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry of length 0", [](ModFile& m) { m.entries[1].length = 0; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry starting at the image end",
         [&](ModFile& m) { m.entries[1] = ModEntry{uint32_t(size), {0}, {1}, {}}; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry one byte past the image end",
         [&](ModFile& m) {
             // Starts 4 bytes before the end and takes 5, so exactly one byte lies outside.
             m.entries[1] = entry(uint32_t(size - 4), 5);
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry offset far past the image",
         [](ModFile& m) { m.entries[1] = ModEntry{0xFFFFFFFFu, {0}, {1}, {}}; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry length that wraps past the image",
         [](ModFile& m) {
             // The entry starts at 0x4000, and 0x4000 + 0xFFFFFFFF is 0x3FFF in 32 bits, which
             // lies inside the image. The bounds check therefore has to hold without such a
             // wrapped sum.
             m.entries[1].length = 0xFFFFFFFFu;
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"second entry starting one byte inside the first",
         [&](ModFile& m) {
             // The first entry covers 0x150 to 0x153, so the two share one byte. The source bytes
             // are correct, which leaves the overlap as the reason for refusal.
             m.entries[1] = entry(0x153, 2);
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"entries in descending order", [](ModFile& m) { std::swap(m.entries[0], m.entries[1]); },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"the same offset twice",
         [&](ModFile& m) {
             // The offset equals the previous one instead of passing it, so this entry also lies
             // inside the first.
             m.entries[1] = entry(0x150, 1);
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"lengths one byte over 1 MiB together",
         [&](ModFile& m) {
             m.entries = {entry(0x1000, 0x80000), entry(0x90000, 0x80001)};
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"one entry over 1 MiB",
         [&](ModFile& m) {
             // Ends at 0x101001, still within the 0x110000 bytes of the image, so it is the length
             // limit and not the image end that refuses it.
             m.entries = {entry(0x1000, 0x100001)};
         },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"source bytes cut short", [&](ModFile& m) { m.cut_to = source_at(m, 0) + 2; },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"replacement bytes cut short", [&](ModFile& m) { m.cut_to = source_at(m, 1) + 5; },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"source bytes of the first entry differ from the image",
         [](ModFile& m) { m.entries[0].source[0] ^= 0x80; }, GB_DATA_MOD_SOURCE_MISMATCH},
        {"source bytes of a later entry differ from the image",
         [](ModFile& m) { m.entries[1].source[2] ^= 1; }, GB_DATA_MOD_SOURCE_MISMATCH},
        {"one byte after the last entry", [](ModFile& m) { m.trailing = {0}; }, GB_DATA_MOD_INVALID_ARTIFACT},
    };
    for (const Case& c : cases) {
        // A mod active before the attempt is dropped whatever the outcome.
        ASSERT_EQ(load(valid), GB_DATA_MOD_OK) << c.name;
        // Changes go to a copy, so one case cannot affect the next.
        ModFile broken = valid;
        c.change(broken);
        EXPECT_EQ(load(broken), c.status) << c.name;
        expect_no_mod(c.name);
        // The valid mod replaced this byte, so a patch that survived the refusal would show here
        // as its complement.
        EXPECT_EQ(tsrt_data_mod_read_rom(ctx, 0x150, false), image[0x150]) << c.name;
    }
}

TEST_F(DataModTest, FilesAtTheLimitsAreAcceptedAndPatchExactlyTheirBytes) {
    load_image(patterned_image(kOverOneMiB, 0x19));
    const uint32_t size = uint32_t(image.size());
    struct Case {
        const char* name;
        std::vector<ModEntry> entries;
    };
    std::vector<ModEntry> many;
    // Offsets 0, 3, 6 and so on with lengths 1 and 2 in turn, so at least one unpatched byte
    // separates neighbouring entries. 4096 is the highest count accepted; the refusal test uses
    // 4097. The last entry starts at 12285 and ends well inside the image.
    for (uint32_t i = 0; i < 4096; i++) many.push_back(entry(i * 3, 1 + i % 2));
    const Case cases[] = {
        {"one byte at offset 0", {entry(0, 1)}},
        {"an entry ending at the image end", {entry(size - 16, 16)}},
        {"entries that touch", {entry(0x100, 8), entry(0x108, 8)}},
        {"entries in three banks", {entry(0x150, 4), entry(0x7FFE, 4), entry(0x10C000, 0x10)}},
        {"lengths adding to exactly 1 MiB", {entry(0x1000, 0x80000), entry(0x90000, 0x80000)}},
        {"4096 entries", many},
    };
    // No unload comes between the cases, so every load after the first also has to replace the mod
    // already active.
    for (const Case& c : cases) {
        ModFile m = mod_for_image();
        m.entries = c.entries;
        ASSERT_EQ(load(m), GB_DATA_MOD_OK) << c.name;
        EXPECT_EQ(tsrt_data_mod_entry_count(ctx), c.entries.size()) << c.name;
        // Shows that the identifier reaches the context whole, as it plays no part in whether a
        // file is accepted here.
        EXPECT_EQ(memcmp(ctx->data_mod->identifier, m.identifier, 32), 0) << c.name;
        expect_patched(c.entries, c.name);
    }
}

// The second check names a file in a fresh directory where nothing has been written. It still
// expects an invalid argument and not an I/O error, so the context must be judged before the file
// is opened.
TEST_F(DataModTest, ArgumentsAndFilesThatCannotBeUsed) {
    EXPECT_EQ(tsrt_data_mod_load_file(nullptr, "x"), GB_DATA_MOD_INVALID_ARGUMENT);
    // A context without an image.
    EXPECT_EQ(tsrt_data_mod_load_file(ctx, (dir_ + "/none").c_str()), GB_DATA_MOD_INVALID_ARGUMENT);

    load_image(patterned_image(0x8000, 0x00));
    ModFile m = mod_for_image();
    m.entries = {entry(0x200, 2)};
    struct Case {
        const char* name;
        // An absent value is passed to the loader as a null pointer.
        std::optional<std::string> path;
        int status;
    };
    const Case cases[] = {
        {"no path", std::nullopt, GB_DATA_MOD_INVALID_ARGUMENT},
        {"an empty path", std::string(), GB_DATA_MOD_INVALID_ARGUMENT},
        {"a file that does not exist", dir_ + "/missing.bin", GB_DATA_MOD_IO_ERROR},
    };
    for (const Case& c : cases) {
        // A working mod is loaded first, so that each failing call also shows that it drops the
        // active one, even when it fails on its arguments.
        ASSERT_EQ(load(m), GB_DATA_MOD_OK) << c.name;
        EXPECT_EQ(tsrt_data_mod_load_file(ctx, c.path ? c.path->c_str() : nullptr), c.status) << c.name;
        expect_no_mod(c.name);
    }

    // Reads past the image end and without a context.
    ASSERT_EQ(load(m), GB_DATA_MOD_OK);
    // The first offset past the end and the largest possible one read as 0xFF with or without the
    // bypass. 0x200 is a patched offset, so without a context neither the patch nor the image byte
    // may come back.
    for (bool bypass : {false, true}) {
        EXPECT_EQ(tsrt_data_mod_read_rom(ctx, image.size(), bypass), 0xFF);
        EXPECT_EQ(tsrt_data_mod_read_rom(ctx, UINT64_MAX, bypass), 0xFF);
        EXPECT_EQ(tsrt_data_mod_read_rom(nullptr, 0x200, bypass), 0xFF);
    }
    EXPECT_EQ(tsrt_data_mod_entry_count(nullptr), 0u);
    tsrt_data_mod_unload(nullptr);
}

TEST_F(DataModTest, UnloadAndANewImageDropTheMod) {
    load_image(patterned_image(0x8000, 0x00));
    ModFile m = mod_for_image();
    m.entries = {entry(0x200, 2)};
    ASSERT_EQ(load(m), GB_DATA_MOD_OK);
    tsrt_data_mod_unload(ctx);
    expect_no_mod("after unload");
    tsrt_data_mod_unload(ctx);  // nothing loaded: nothing happens

    ASSERT_EQ(load(m), GB_DATA_MOD_OK);
    // Identical bytes have the same size and digest, so the old mod would still fit. It must go
    // because an image was loaded, not because it no longer matches.
    load_image(patterned_image(0x8000, 0x00));  // the same bytes again
    expect_no_mod("after loading an image");
    // Reads through the bus as well, since `expect_no_mod` inspects the context directly.
    EXPECT_EQ(gb_read8(ctx, 0x200), image[0x200]);
}

// The codes are written as numbers, so renumbering a status breaks this test. Values just outside
// the range at either end must give "unknown" instead of reading past a table. The start-up tests
// below look for some of these texts in the program's output.
TEST(DataModStatus, EveryCodeHasItsText) {
    const std::pair<int, const char*> cases[] = {
        {0, "ok"},           {1, "invalid argument"},     {2, "I/O error"},     {3, "invalid artifact"},
        {4, "ABI mismatch"}, {5, "ROM mismatch"},         {6, "source byte mismatch"},
        {7, "out of memory"}, {8, "unknown"},             {-1, "unknown"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(tsrt_data_mod_status_string(code), text) << code;
}

// ---------------------------------------------------------------------------
// What the bus and DMA sources read, per bank controller

const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Loads an image per controller type, patches it, selects banks with real register writes, then
// reads around each patch through both paths. Patches are keyed by image offset, so the result is
// right only if the address is first turned into the bank that is mapped.
TEST_F(DataModTest, BusAndDmaReadsSeeThePatchInEveryBankController) {
    struct Write {
        uint16_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        uint8_t type;
        size_t size;
        bool multicart;
        std::vector<Write> writes;
        // Worked out from the writes: for MBC1 the upper register supplies bits 5 and 6, so 5 and
        // 2 give 0x45. In the multicart wiring it starts at bit 4, so 3 and 1 give 0x13, with 0x10
        // in the low window. For MBC5 the ninth bit makes 0x34 into 0x134.
        unsigned low_bank, high_bank;  // banks the two windows show after the writes
    };
    const Case cases[] = {
        {"no controller", 0x00, 0x8000, false, {}, 0, 1},
        {"MBC1", 0x01, 0x80000, false, {{0x2000, 0x13}}, 0, 0x13},
        {"MBC1 upper bank bits", 0x03, 0x200000, false, {{0x2000, 0x05}, {0x4000, 0x02}}, 0, 0x45},
        {"MBC1 mode 1 low window", 0x01, 0x100000, false, {{0x6000, 1}, {0x4000, 1}, {0x2000, 0x02}}, 0x20, 0x22},
        {"MBC1 multicart", 0x01, 0x100000, true, {{0x6000, 1}, {0x4000, 1}, {0x2000, 0x03}}, 0x10, 0x13},
        {"MBC2", 0x05, 0x40000, false, {{0x2100, 0x0B}}, 0, 0x0B},
        {"MBC3", 0x11, 0x200000, false, {{0x2000, 0x7F}}, 0, 0x7F},
        {"MBC3 with clock", 0x10, 0x100000, false, {{0x2000, 0x21}}, 0, 0x21},
        {"MBC5 ninth bank bit", 0x19, 0x800000, false, {{0x2000, 0x34}, {0x3000, 1}}, 0, 0x134},
        {"MBC5 bank 0 in the high window", 0x1B, 0x80000, false, {{0x2000, 0x00}}, 0, 0},
        {"other controller", 0x20, 0x80000, false, {{0x2000, 0x03}}, 0, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom = patterned_image(c.size, c.type);
        // 0x40104 is offset 0x104 of bank 0x10, the place where a second game's header would hold
        // its logo. The assertion after loading checks that this image is recognised as a
        // multicart and that the plain MBC1 image of the same size is not.
        if (c.multicart) memcpy(&rom[0x40104], kLogo, sizeof kLogo);
        load_image(rom);
        ASSERT_EQ(bool(ctx->mbc1_multicart), c.multicart) << c.name;
        // Patches in the banks each window shows (one when both show bank 0)
        // and in a bank neither shows.
        const uint32_t low = uint32_t(c.low_bank * 0x4000 + 0x0150), high = uint32_t(c.high_bank * 0x4000 + 0x2345);
        // Offset 0x1000 in the last bank of the image.
        const uint32_t elsewhere = uint32_t((c.size / 0x4000 - 1) * 0x4000 + 0x1000);
        std::vector<ModEntry> entries = {entry(low, 4), entry(high, 3)};
        // Left out when the high window shows the last bank, as with no controller or MBC3 bank
        // 0x7F. The bank would then be visible, and its offset 0x1000 would follow 0x2345 of the
        // same bank, breaking the ascending order the loader demands.
        if (c.high_bank != c.size / 0x4000 - 1) entries.push_back(entry(elsewhere, 2));
        ModFile m = mod_for_image();
        m.entries = entries;
        ASSERT_EQ(load(m), GB_DATA_MOD_OK) << c.name;
        // The mod is loaded before the banks are switched, so the patches must follow the mapping
        // at the time of the read, not at the time of loading.
        for (const Write& w : c.writes) gb_write8(ctx, w.address, w.value);
        // Fatal because the probes below compute image offsets from these banks; with another
        // mapping their expected values would mean nothing.
        ASSERT_EQ(gb_resolve_rom_bank(ctx, 0x4000), c.high_bank) << c.name;
        ASSERT_EQ(gb_resolve_rom_bank(ctx, 0x0000), c.low_bank) << c.name;

        // Address in a window, and the image offset it shows.
        struct Probe {
            uint16_t address;
            uint32_t offset;
            bool patched;
            int index;
        };
        // Each patch is probed at its first and last byte and at the bytes just outside. An
        // address in the high window maps to its offset in the bank plus 0x4000, so 0x2345 is read
        // at 0x6345.
        const Probe probes[] = {
            {0x014F, low - 1, false, 0}, {0x0150, low, true, 0},         {0x0153, low + 3, true, 3},
            {0x0154, low + 4, false, 0}, {0x6344, high - 1, false, 0},   {0x6345, high, true, 0},
            {0x6347, high + 2, true, 2}, {0x6348, high + 3, false, 0},
        };
        for (const Probe& p : probes) {
            const uint8_t want = p.patched ? uint8_t(~image[p.offset]) : image[p.offset];
            // The processor's read and the DMA source read must agree, so DMA copies patched data
            // too.
            EXPECT_EQ(gb_read8(ctx, p.address), want) << c.name << " at " << std::hex << p.address;
            EXPECT_EQ(gb_direct_read_dma_source(ctx, p.address), want) << c.name << " DMA at " << std::hex
                                                                        << p.address;
        }
        if (c.high_bank == 0) {
            // Both windows show bank 0: the low-window patch at 0x4150 too.
            EXPECT_EQ(gb_read8(ctx, 0x4150), uint8_t(~image[0x150])) << c.name;
        }
        // The bank neither window shows keeps its patch for when it is mapped.
        if (entries.size() == 3) {
            // Read by image offset, because no address reaches this bank under the current
            // mapping.
            EXPECT_EQ(tsrt_data_mod_read_rom(ctx, elsewhere, false), uint8_t(~image[elsewhere])) << c.name;
        }
        EXPECT_EQ(memcmp(ctx->rom, image.data(), image.size()), 0) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Start-up with "--data-mod"

class DataModRunTest : public ::testing::Test {
protected:
    // Prepares a small cartridge whose output reveals which bytes it ran with. The tests replace
    // its first instruction at 0x150, the data byte at 0x200, or both, and read the letter it
    // sends.
    void SetUp() override {
        dir_ = make_temp_dir("data_mod_run");
        ASSERT_FALSE(dir_.empty());
        // Sends the byte at 0x0200 over the serial port, then loops. The
        // interpreter-only program runs it, so a patched instruction is seen
        // as well as patched data.
        rom_ = make_test_cartridge(0x00, {
                                             0xFA, 0x00, 0x02,  // LD A,(0x0200)
                                             0xE0, 0x01,        // LDH (SB),A
                                             0x3E, 0x81,        // LD A,0x81
                                             0xE0, 0x02,        // LDH (SC),A
                                             0x18, 0xFE,        // JR -2
                                         });
        // The letter an unpatched run sends; the patches use other letters.
        rom_[0x200] = 'x';
        rom_path_ = dir_ + "/game.gb";
        ASSERT_TRUE(write_file(rom_path_, rom_));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Writes a mod for the current `rom_` and returns its path. Patches must be given in ascending
    // order and lie inside the image, because the source bytes are copied from there without a
    // bounds check.
    std::string write_mod(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& patches, bool for_image) {
        ModFile m;
        m.rom_size = rom_.size();
        tsrt_sha256(rom_.data(), rom_.size(), m.digest);
        // One changed digest bit makes an otherwise well-formed file belong to another image.
        if (!for_image) m.digest[0] ^= 1;
        for (const auto& [offset, bytes] : patches) {
            ModEntry e{offset, std::vector<uint8_t>(rom_.begin() + offset, rom_.begin() + offset + bytes.size()),
                       bytes, {}};
            m.entries.push_back(e);
        }
        // A new number per call lets a test keep several mods on disk at once, as the refusal test
        // does.
        std::string path = dir_ + "/mod" + std::to_string(mods_++) + ".bin";
        EXPECT_TRUE(write_file(path, m.bytes()));
        return path;
    }

    // The first serial byte: standard output holds the limit notes first.
    static std::string first_serial_byte(const std::string& out) {
        // Must match the `--limit` value passed in `run`; if the two differ, the text is not found
        // and the result is empty. It is also empty when nothing follows the note. For output
        // ending in "2000000\nx" the result is "x".
        const std::string notes = "Instruction limit: 2000000\n";
        size_t at = out.find(notes);
        return at == std::string::npos ? std::string() : out.substr(at + notes.size(), 1);
    }

    ProcessResult run(std::vector<std::string> args) {
        // The test program loops forever, so these limits are what end a normal run. Saves go to
        // the test's own directory.
        std::vector<std::string> all = {"--rom", rom_path_, "--headless", "--serial-stdout", "--limit-frames", "3",
                                        "--limit", "2000000", "--save-dir", dir_};
        all.insert(all.end(), args.begin(), args.end());
        ProcessEnv env;
        // Removes display and trace settings inherited from the caller's environment, and the
        // dummy drivers keep the run from needing a screen or sound device.
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TSRT_PPU_TRACE", "TSRT_PPU_TRACE_FRAMES"};
        env.set = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
        return run_process(GB_INTERP_EXE, all, env, dir_);
    }

    std::vector<uint8_t> rom_;
    std::string rom_path_, dir_;
    int mods_ = 0;
};

TEST_F(DataModRunTest, TheGameSeesPatchedDataAndCode) {
    // The baseline without a mod: it must send 'x', so that any other letter in the cases below
    // can be put down to the patch.
    ProcessResult plain = run({});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(first_serial_byte(plain.out), "x") << plain.out;

    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
        std::string serial;
        const char* note;
    };
    // The last case needs both patches to work together. The new instruction loads from 0x201
    // instead of 0x200, and 'q' exists there only through the second patch; with the data patch
    // alone the program would send 'p'.
    const Case cases[] = {
        {"data byte", {{0x200, {'y'}}}, "y", "[DATA-MOD] Active entries=1"},
        // LD A,(0x0200) becomes LD A,'z'; NOP: an instruction the program runs.
        {"instruction bytes", {{0x150, {0x3E, 'z', 0x00}}}, "z", "[DATA-MOD] Active entries=1"},
        {"both", {{0x150, {0xFA, 0x01, 0x02}}, {0x200, {'p', 'q'}}}, "q", "[DATA-MOD] Active entries=2"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run({"--data-mod", write_mod(c.patches, true)});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(first_serial_byte(r.out), c.serial) << c.name;
        // The newline belongs to the match: without it, "entries=1" would also be found in
        // "entries=10".
        EXPECT_NE(r.err.find(std::string(c.note) + "\n"), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(read_file_bytes(rom_path_), rom_);  // the file is never written
}

// A mismatch report names the bytes the machine runs: those of the mod.
TEST_F(DataModRunTest, DifferentialReportShowsThePatchedOpcodes) {
    // The letter 'z' is 0x7A, so the report must show 3E 7A 00; the image itself holds FA 00 02
    // there. The mismatch is injected on purpose, which is why the run is expected to end with
    // status 1.
    ProcessResult r = run({"--data-mod", write_mod({{0x150, {0x3E, 'z', 0x00}}}, true), "--differential", "10",
                           "--differential-inject-mismatch", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Mismatch at step 3 before 000:0150 opcode=3E 7A 00\n"), std::string::npos) << r.err;
}

TEST_F(DataModRunTest, ARefusedModEndsStartUpWithItsStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    };
    // Both mods replace the same byte with 'y' and differ only in the digest, so the outcome
    // depends on whether the mod fits the image.
    const std::string other_image = write_mod({{0x200, {'y'}}}, false);
    const std::string good = write_mod({{0x200, {'y'}}}, true);
    const Case cases[] = {
        {"another image's mod", {"--data-mod", other_image}, "Data-mod activation failed: ROM mismatch\n"},
        {"a missing file", {"--data-mod", dir_ + "/missing.bin"}, "Data-mod activation failed: I/O error\n"},
        {"differential, refused on both contexts",
         {"--differential", "100", "--data-mod", other_image},
         "Data-mod activation failed: generated=ROM mismatch interpreted=ROM mismatch\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << ": " << r.err;
        // The program would send 'y' if the refused patch had been applied and run.
        EXPECT_EQ(r.out.find('y'), std::string::npos) << c.name;
    }
    // The counterpart to the refused differential case: with a fitting mod the same comparison
    // ends normally.
    ProcessResult diff = run({"--differential", "100", "--data-mod", good});
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.err.find("[DATA-MOD] Active entries=1\n"), std::string::npos) << diff.err;

    // A battery cartridge keeps its battery RAM: loaded before the mod is
    // refused, written back when the context goes.
    rom_[0x147] = 0x03;  // MBC1 with RAM and battery
    // Both header changes must come before the digest, the save directory name and the mod are
    // derived, as each of these is computed from `rom_`.
    rom_[0x149] = 0x02;  // 8 KiB
    ASSERT_TRUE(write_file(rom_path_, rom_));
    std::vector<uint8_t> ram(0x2000);
    // Mixing in the high byte makes the 256-byte pages differ: offset 0 holds 0 and offset 0x100
    // holds 1. RAM loaded or saved at the wrong page would not compare equal.
    for (size_t i = 0; i < ram.size(); i++) ram[i] = uint8_t(i ^ (i >> 8));
    // The interpreter-only program keeps the cartridge's files apart.
    std::filesystem::create_directory(dir_ + "/" + interpreter_save_dir_name(rom_));
    const std::string sav = dir_ + "/" + interpreter_save_dir_name(rom_) + "/Quorlin.sav";
    ASSERT_TRUE(write_file(sav, ram));
    // The bytes written back equal those already in the file, so the contents cannot show that a
    // write took place. Setting the time back a full day makes it visible in the timestamp, even
    // on file systems with coarse times.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(sav, old_time);
    ProcessResult battery = run({"--data-mod", write_mod({{0x200, {'y'}}}, false)});
    EXPECT_EQ(battery.status, 1);
    EXPECT_NE(battery.err.find("Data-mod activation failed: ROM mismatch\n"), std::string::npos) << battery.err;
    // The refused start must leave the saved RAM as it was; a context that wrote its RAM without
    // having loaded the file would fail here.
    EXPECT_EQ(read_file_bytes(sav), ram);
    EXPECT_GT(std::filesystem::last_write_time(sav), old_time) << "battery RAM not written back";
}

}  // namespace
