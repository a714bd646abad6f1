// Presentation without a display: viewport formulas, titles, DMG recolouring,
// the texture upload, headless start-up, frame counting and frame dumps.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"
#include "ppu_test_machine.h"
#include "support/process_runner.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint32_t> solid_frame(uint32_t color) { return std::vector<uint32_t>(kScreenPixels, color); }

// The multiplier 40503 is odd, so i * 40503 does not repeat modulo 2^24 for the indexes of one
// frame: no two pixels share a colour, and a shifted or swapped pixel shows up. The seed moves the
// whole sequence, so frames from seeds 1 and 2 differ. Alpha is fixed at 0xFF because a PPM file
// holds no alpha and the read-back puts 0xFF there.
std::vector<uint32_t> gradient_frame(uint32_t seed) {
    std::vector<uint32_t> f(kScreenPixels);
    for (int i = 0; i < kScreenPixels; ++i) f[i] = 0xFF000000u | ((seed * 2654435761u + i * 40503u) & 0xFFFFFFu);
    return f;
}

// Headless front-end for one test; restores the switches it changes.
struct HeadlessFrontEnd {
    // Owned by this object: made in the constructor and removed with all its contents in the
    // destructor.
    std::string dir;
    explicit HeadlessFrontEnd(const std::string& tag) : dir(make_temp_dir(tag)) {
        // Must come before gb_platform_init, which then starts without a window or renderer.
        gb_platform_set_benchmark_mode(1);
        gb_platform_set_dump_frames("");
        gb_platform_set_dump_present_frames("");
        gb_platform_set_screenshot_prefix((dir + "/shot").c_str());
        // gtest's fatal assertions cannot be used in a constructor, so a failed start ends the
        // whole test program.
        if (!gb_platform_init(5)) abort();
    }
    // Shuts the front-end down first, while the directory its screenshot prefix points to still
    // exists, and deletes that directory last. The palette is reset too, since a test may change
    // it and the global would carry over into the next one.
    ~HeadlessFrontEnd() {
        gb_platform_shutdown();
        gb_platform_set_benchmark_mode(0);
        gb_platform_set_dump_frames("");
        gb_platform_set_dump_present_frames("");
        gb_platform_set_screenshot_prefix("screenshot");
        g_palette_idx = 0;
        fs::remove_all(dir);
    }
};

TEST(PlatformPresentation, ViewportPerScalingMode) {
    struct Case {
        int mode, W, H;
        SDL_Rect expected;
    };
    // At 1000x600, mode 0 takes the whole factor min(1000/160, 600/144) = 4, giving 640x576 at
    // (180, 12). Mode 1 fits the height: 600 * 160 / 144 rounds to 667, and x = 333 / 2 = 166.
    // Mode 2 fills the width, so 900 rows overflow and y = -150. Mode 3 stretches. Mode 0 does not
    // go below factor 1, hence (100 - 160) / 2 = -30. In the last row -173 / 2 truncates toward
    // zero to -86. A size of 0 x -4 gives the plain picture at the origin.
    const Case cases[] = {
        {0, 1000, 600, {180, 12, 640, 576}},  {1, 1000, 600, {166, 0, 667, 600}},
        {2, 1000, 600, {0, -150, 1000, 900}}, {3, 1000, 600, {0, 0, 1000, 600}},
        {0, 100, 100, {-30, -22, 160, 144}},  {1, 100, 100, {0, 5, 100, 90}},
        {0, 800, 720, {0, 0, 800, 720}},      {1, 800, 720, {0, 0, 800, 720}},
        {0, 1920, 1080, {400, 36, 1120, 1008}}, {1, 1920, 1080, {360, 0, 1200, 1080}},
        {2, 1920, 1080, {0, -324, 1920, 1728}}, {3, 1920, 1080, {0, 0, 1920, 1080}},
        {0, 0, -4, {0, 0, 160, 144}},         {7, 321, 289, {0, 0, 321, 289}},
        {2, 160, 300, {-86, 0, 333, 300}},
    };
    for (const Case& c : cases) {
        // The scale argument of 5 has no effect on these results; with a window, the size and the
        // mode decide.
        SDL_Rect r = compute_game_viewport(true, c.W, c.H, c.mode, 5);
        EXPECT_EQ(r.x, c.expected.x) << "mode " << c.mode << " " << c.W << "x" << c.H;
        EXPECT_EQ(r.y, c.expected.y) << "mode " << c.mode << " " << c.W << "x" << c.H;
        EXPECT_EQ(r.w, c.expected.w) << "mode " << c.mode << " " << c.W << "x" << c.H;
        EXPECT_EQ(r.h, c.expected.h) << "mode " << c.mode << " " << c.W << "x" << c.H;
    }
    // Without a window only the scale counts, whatever the mode.
    for (int mode = 0; mode < 4; ++mode) {
        // Scale 3 gives 160 * 3 = 480 by 144 * 3 = 432 at the origin, so the 1000x600 passed in is
        // ignored.
        SDL_Rect r = compute_game_viewport(false, 1000, 600, mode, 3);
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.w, 480);
        EXPECT_EQ(r.h, 432);
    }
}

TEST(PlatformPresentation, WindowTitleRules) {
    struct Case {
        bool new_frame;
        int frames;
        uint64_t presents;
        const char* title;
    };
    // After a new guest frame the title is due when the frame count is a multiple of 60, and the
    // present count plays no part: 61 frames with 90 presents gives nothing. Without a new frame,
    // multiples of 30 presents count instead. While no guest frame has arrived, the number in
    // brackets is presents / 30, so 90 gives 3; after that the last frame number is shown as
    // working. An empty string means no title is due.
    const Case cases[] = {
        {true, 59, 59, ""},
        {true, 60, 60, "Tessaline - Frame 60"},
        {true, 120, 300, "Tessaline - Frame 120"},
        {true, 61, 90, ""},
        {false, 0, 29, ""},
        {false, 0, 30, "Tessaline - Starting... (1)"},
        {false, 0, 90, "Tessaline - Starting... (3)"},
        {false, 7, 60, "Tessaline - Frame 7 (Working...)"},
        {false, 60, 61, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_title_for_present(c.new_frame, c.frames, c.presents), c.title)
            << c.new_frame << " " << c.frames << " " << c.presents;
}

TEST(PlatformPresentation, ShadesAreThePictureProcessorsOwn) {
    // Each DMG shade as the picture processor resolves it through BGP, and the
    // first palette's colours (the LCD-off picture), map to the same shade.
    PpuMachine m(0);
    for (uint8_t color = 0; color < 4; ++color) {
        for (uint8_t shade = 0; shade < 4; ++shade) {
            // BGP holds two bits per colour number, so this places the shade in the field for this
            // colour and leaves the others 0. Colour 2 with shade 3 gives 3 << 4 = 0x30.
            uint8_t bgp = static_cast<uint8_t>(shade << (color * 2));
            uint32_t pixel = ppu_rgb555_to_argb(resolve_bg_color(m.ppu, m.ctx, 0, color, bgp));
            EXPECT_EQ(dmg_shade_of(pixel), shade) << "colour " << int(color) << " shade " << int(shade);
        }
    }
    for (int shade = 0; shade < 4; ++shade) EXPECT_EQ(dmg_shade_of(g_palettes[0][shade]), shade);
    // Plain white and black are not shades, so colour pictures using them are left alone.
    // 0x00E0F8D0 has the RGB of the light green LCD-off picture but zero alpha, which shows that
    // the match includes the alpha byte.
    for (uint32_t other : {0xFFFFFFFFu, 0xFF000000u, 0x00E0F8D0u, 0xFF123456u})
        EXPECT_EQ(dmg_shade_of(other), -1) << std::hex << other;
}

TEST(PlatformPresentation, UploadRecoloursShadesRowByRowWithThePitch) {
    PpuMachine m(0);
    uint32_t ppu_shade[4];
    // 0xE4 is binary 11 10 01 00, which maps each colour number to the shade of the same number,
    // so ppu_shade[s] is shade s.
    for (uint8_t s = 0; s < 4; ++s) ppu_shade[s] = ppu_rgb555_to_argb(resolve_bg_color(m.ppu, m.ctx, 0, s, 0xE4));
    std::vector<uint32_t> frame(kScreenPixels);
    // The pattern repeats every 12 pixels and a row is 160 wide, so each row starts 4 steps
    // further on than the one above. An upload that reads the wrong source row therefore gives
    // wrong pixels. Case 5 hits odd indexes only and so uses shades 1 and 3.
    for (int i = 0; i < kScreenPixels; ++i) {
        switch (i % 6) {
            case 4: frame[i] = 0xFF123456u; break;           // not a shade
            case 5: frame[i] = g_palettes[0][i % 4]; break;  // first palette's colour
            default: frame[i] = ppu_shade[i % 4];
        }
    }
    // A row needs 160 * 4 = 640 bytes, so these pitches leave 0, 64 and 384 bytes of padding.
    const int pitches[] = {640, 704, 1024};
    for (int pitch : pitches) {
        for (int palette = 0; palette < 3; ++palette) {
            // The 64 extra bytes are a guard area behind the last row. The 0xA5 fill makes a stray
            // write visible there and in the padding.
            std::vector<uint8_t> texels(static_cast<size_t>(pitch) * kScreenHeight + 64, 0xA5);
            upload_pixels(frame.data(), texels.data(), pitch, palette);
            for (int y = 0; y < kScreenHeight; ++y) {
                // The pitch counts bytes, so the row offset is added to the byte pointer before
                // the cast to 32-bit pixels.
                const auto* row = reinterpret_cast<const uint32_t*>(texels.data() + static_cast<size_t>(y) * pitch);
                for (int x = 0; x < kScreenWidth; ++x) {
                    uint32_t src = frame[y * kScreenWidth + x];
                    int shade = dmg_shade_of(src);
                    // Palette 0 passes pixels through unchanged, even those that are shades. Other
                    // palettes replace shades only, and a pixel with shade -1 keeps its colour.
                    uint32_t want = (palette == 0 || shade < 0) ? src : g_palettes[palette][shade];
                    ASSERT_EQ(row[x], want) << "pitch " << pitch << " palette " << palette << " at " << x << "," << y;
                }
                // Padding between rows is not written.
                for (int b = kScreenWidth * 4; b < pitch; ++b)
                    ASSERT_EQ(texels[static_cast<size_t>(y) * pitch + b], 0xA5) << "pitch " << pitch;
            }
            for (size_t b = static_cast<size_t>(pitch) * kScreenHeight; b < texels.size(); ++b)
                ASSERT_EQ(texels[b], 0xA5);
        }
    }
}

TEST(PlatformPresentation, HeadlessStartUp) {
    struct Case {
        int scale;
        int size;
    };
    // The scale is clamped to 1..8: 0 and -3 become 1, and 9 becomes 8.
    for (Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{8, 8}, Case{9, 8}}) {
        gb_platform_set_benchmark_mode(1);
        ASSERT_TRUE(gb_platform_init(c.scale));
        EXPECT_EQ(g_scale, c.size) << c.scale;
        // The windowed size and the viewport are set from the clamped scale even though no window
        // exists.
        EXPECT_EQ(g_windowed_width, 160 * c.size);
        EXPECT_EQ(g_windowed_height, 144 * c.size);
        EXPECT_EQ(g_game_viewport.w, 160 * c.size);
        EXPECT_EQ(g_game_viewport.h, 144 * c.size);
        EXPECT_EQ(g_window, nullptr);
        EXPECT_EQ(g_renderer, nullptr);
        EXPECT_FALSE(g_imgui_ready);
        // Shut down on each pass so that the next scale goes through a full start-up.
        gb_platform_shutdown();
    }
    gb_platform_set_benchmark_mode(0);
}

TEST(PlatformPresentation, BenchmarkEnvironmentValues) {
    struct Case {
        const char* value;
        bool on;
    };
    // Matching is by exact text, not by number or by ignoring case: "on" and "ON" count but "On"
    // does not, "2" is off, and a trailing space spoils "true". A null pointer stands for an unset
    // variable and is off.
    const Case cases[] = {{"1", true},      {"true", true},   {"TRUE", true}, {"yes", true}, {"YES", true},
                          {"ON", true},     {"on", true},     {"On", false},  {"Yes", false}, {"2", false},
                          {"true ", false}, {"", false},      {"0", false},   {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(benchmark_env_value_selects(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(PlatformPresentation, BenchmarkInitKeepsChosenDriversAndStartsClean) {
    const char* old_video = getenv("SDL_VIDEODRIVER");
    // Copied because setenv below may invalidate the string getenv returned. Afterwards old_video
    // serves only to tell whether the variable was set.
    std::string saved = old_video ? old_video : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    gb_platform_get_timing_info(nullptr);  // must not crash
    // Leftover values are planted so that the zeros checked below prove that start-up clears the
    // timing.
    g_last_timing.render_ms = 5.0;
    g_last_timing.cycles = 9;
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(gb_platform_init(5));
    EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "offscreen");
    EXPECT_STREQ(getenv("SDL_AUDIODRIVER") ? "set" : "unset", "set");
    GBTimingInfo t{};
    // A non-zero start value shows that the call really writes the field.
    t.cycles = 1;
    gb_platform_get_timing_info(&t);
    EXPECT_EQ(t.upload_ms, 0.0);
    EXPECT_EQ(t.compose_ms, 0.0);
    EXPECT_EQ(t.present_ms, 0.0);
    EXPECT_EQ(t.render_ms, 0.0);
    EXPECT_EQ(t.vsync_wait_ms, 0.0);
    EXPECT_EQ(t.cycles, 0u);
    EXPECT_EQ(gb_platform_get_exit_action(), 0);
    gb_platform_shutdown();
    gb_platform_set_benchmark_mode(0);
    // An unset variable must be removed again, since setting it to an empty string would not be
    // the same state.
    if (old_video)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

TEST(PlatformPresentation, RegistrationInstallsTheFrontEndCallbacks) {
    HeadlessFrontEnd fe("plat_reg");
    GBConfig cfg{};
    GBContext* ctx = gb_context_create(&cfg);
    ASSERT_NE(ctx, nullptr);
    gb_platform_register_context(ctx);
    EXPECT_EQ(g_registered_ctx, ctx);
    // A reference into the context, so it is valid only until gb_context_destroy below.
    const GBPlatformCallbacks& cb = ctx->callbacks;
    EXPECT_EQ(cb.reserved0, nullptr);
    EXPECT_EQ(cb.audio_sample, &on_audio_sample);
    EXPECT_EQ(cb.reserved2, nullptr);
    EXPECT_EQ(cb.serial_byte, nullptr);
    EXPECT_EQ(cb.load_battery_ram, &sdl_load_battery_ram);
    EXPECT_EQ(cb.save_battery_ram, &sdl_save_battery_ram);
    EXPECT_EQ(cb.load_rtc_data, &sdl_load_rtc_data);
    EXPECT_EQ(cb.save_rtc_data, &sdl_save_rtc_data);
    // Unregister before destroying, or g_registered_ctx would point to a freed context.
    gb_platform_register_context(nullptr);
    EXPECT_EQ(g_registered_ctx, nullptr);
    gb_context_destroy(ctx);
}

TEST(PlatformPresentation, HeadlessFramesAreCountedKeptAndRepresented) {
    HeadlessFrontEnd fe("plat_count");
    // The list names guest frame numbers, not presents, so each present made while the guest count
    // is 0, 1 or 2 is dumped.
    gb_platform_set_dump_present_frames("0,1,2");
    // Before any guest frame the LCD-off picture is uniform light green.
    testing::internal::CaptureStdout();
    gb_platform_render_lcd_off_frame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AUTO] Frame 0 hash: E7520000\n"), std::string::npos) << out;
    // An LCD-off picture raises the present count but not the guest frame count.
    EXPECT_EQ(g_frame_count, 0);
    EXPECT_EQ(g_present_count, 1u);

    std::vector<uint32_t> a = gradient_frame(1), b = gradient_frame(2);
    gb_platform_render_frame(a.data());
    EXPECT_EQ(g_frame_count, 1);
    // A re-present and an LCD-off present both show the kept guest frame.
    std::vector<uint32_t> other = solid_frame(0xFF0000FFu);
    // The passed picture is ignored once a guest frame is kept: this present and the LCD-off one
    // after it, numbers 3 and 4, must both dump frame a.
    gb_platform_present_framebuffer(other.data());
    gb_platform_render_lcd_off_frame();
    gb_platform_render_frame(b.data());
    // With null the kept frame b is shown again as present 6, whereas the null render below
    // changes neither counter.
    gb_platform_present_framebuffer(nullptr);
    gb_platform_render_frame(nullptr);  // nothing at all
    EXPECT_EQ(g_frame_count, 2);
    EXPECT_EQ(g_present_count, 6u);

    char want[64];
    struct Dump {
        const char* name;
        const std::vector<uint32_t>* pixels;
    };
    const Dump dumps[] = {{"shot_guest_00001_present_000002.ppm", &a},
                          {"shot_guest_00001_present_000003.ppm", &a},
                          {"shot_guest_00001_present_000004.ppm", &a},
                          {"shot_guest_00002_present_000005.ppm", &b},
                          {"shot_guest_00002_present_000006.ppm", &b}};
    for (const Dump& d : dumps) {
        std::string data = read_file_text(fe.dir + "/" + d.name);
        // 69135 is the 15-byte header plus 160 * 144 * 3 = 69120 bytes of RGB.
        ASSERT_EQ(data.size(), 69135u) << d.name;
        snprintf(want, sizeof want, "%08X", frame_hash(d.pixels->data()));
        std::string body = data.substr(15);
        std::vector<uint32_t> back(kScreenPixels);
        // The uint8_t casts matter where char is signed: a byte such as 0xE0 would otherwise
        // become negative and set the bits above it.
        for (int i = 0; i < kScreenPixels; ++i)
            back[i] = 0xFF000000u | (uint8_t(body[i * 3]) << 16) | (uint8_t(body[i * 3 + 1]) << 8) |
                      uint8_t(body[i * 3 + 2]);
        EXPECT_EQ(back, *d.pixels) << d.name << " hash " << want;
    }
    GBTimingInfo t{};
    gb_platform_get_timing_info(&t);
    // Render time stays zero without a display even after frames were rendered.
    EXPECT_EQ(t.render_ms, 0.0);
}

TEST(PlatformFrameDumps, ListParsing) {
    struct Case {
        const char* text;
        std::vector<int> numbers;
    };
    // Empty fields are dropped, while a field without leading digits counts as 0. Leading spaces
    // are skipped and trailing letters ignored, so " 12,x9,4z" gives 12, 0, 4. Order and
    // duplicates are kept.
    const Case cases[] = {
        {"5,,7", {5, 7}},       {"abc", {0}},           {"3,3", {3, 3}},     {" 12,x9,4z", {12, 0, 4}},
        {",,,", {}},            {"", {}},               {"00042", {42}},     {"1, 2,  3", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        int out[kMaxDumpFrames];
        int n = parse_frame_list(c.text, out, kMaxDumpFrames);
        EXPECT_EQ(std::vector<int>(out, out + n), c.numbers) << c.text;
    }
    std::string many;
    // 150 numbers overfill the list. The first 100 are kept in order, so the last entry holds 100.
    for (int i = 1; i <= 150; ++i) many += std::to_string(i) + ",";
    gb_platform_set_dump_frames(many.c_str());
    EXPECT_EQ(g_dump_count, 100);
    EXPECT_EQ(g_dump_frames[99], 100);
    gb_platform_set_dump_frames(nullptr);  // unchanged
    EXPECT_EQ(g_dump_count, 100);
    // Unlike null, an empty string clears the list, which also leaves no dumps switched on for
    // later tests.
    gb_platform_set_dump_frames("");
    EXPECT_EQ(g_dump_count, 0);
}

TEST(PlatformFrameDumps, Hashes) {
    struct Case {
        uint32_t color;
        uint32_t hash;
    };
    // The first two hashes recur in other tests here: the light green one for the LCD-off picture,
    // the white one for failed writes.
    for (Case c : {Case{0xFFE0F8D0u, 0xE7520000u}, Case{0xFFFFFFFFu, 0x1611A000u}, Case{0u, 0u}}) {
        std::vector<uint32_t> f = solid_frame(c.color);
        EXPECT_EQ(frame_hash(f.data()), c.hash) << std::hex << c.color;
    }
}

TEST(PlatformFrameDumps, FrameFilesNamesAndLayout) {
    HeadlessFrontEnd fe("plat_dump");
    // The "/./" must be gone from the reported paths below, which shows that the prefix is
    // normalised.
    gb_platform_set_screenshot_prefix((fe.dir + "/./out").c_str());
    // Out of order and with a duplicate: frame 3 must still be saved once, and before frame 7.
    gb_platform_set_dump_frames("7,3,3");
    gb_platform_set_dump_present_frames("7");
    g_palette_idx = 1;  // dumps keep the picture processor's colours
    std::vector<uint32_t> shades = solid_frame(g_palettes[0][2]);
    testing::internal::CaptureStdout();
    // One present per guest frame keeps both counters equal, so frame 7 is also present 7. Frame 8
    // is in neither list and must print nothing.
    for (int i = 1; i <= 8; ++i) gb_platform_render_frame(shades.data());
    std::string out = testing::internal::GetCapturedStdout();
    const std::string frame7 = fe.dir + "/out_00007.ppm";
    const std::string present7 = fe.dir + "/out_guest_00007_present_000007.ppm";
    char hash[16];
    snprintf(hash, sizeof hash, "%08X", frame_hash(shades.data()));
    // The exact text fixes the order: the hash comes before the saved path, and for frame 7 the
    // frame dump comes before the present dump.
    const std::string expected = std::string("[AUTO] Frame 3 hash: ") + hash + "\n[AUTO] Saved screenshot: " + fe.dir +
                                 "/out_00003.ppm\n[AUTO] Frame 7 hash: " + hash +
                                 "\n[AUTO] Saved screenshot: " + frame7 + "\n[AUTO] Frame 7 hash: " + hash +
                                 "\n[AUTO] Saved screenshot: " + present7 + "\n";
    EXPECT_EQ(out, expected);
    std::string data = read_file_text(frame7);
    ASSERT_EQ(data.size(), 69135u);
    EXPECT_EQ(data.substr(0, 15), "P6\n160 144\n255\n");
    // These are the red, green and blue bytes of the first pixel, in that order, taken from the
    // first palette although palette 1 is selected.
    EXPECT_EQ(uint8_t(data[15]), 0x34);
    EXPECT_EQ(uint8_t(data[16]), 0x68);
    EXPECT_EQ(uint8_t(data[17]), 0x56);
    EXPECT_EQ(read_file_text(present7), data);
}

TEST(PlatformFrameDumps, FailedWritesAreReportedNotSaved) {
    std::vector<uint32_t> f = solid_frame(0xFFFFFFFFu);
    struct Case {
        const char* path;
        bool reported;  // a file was opened, so its failure is reported
    };
    // /dev/full can be opened, but writing to it fails as if the disk were full. The second path
    // lies in a missing directory, so opening itself fails and stderr must stay empty.
    const Case cases[] = {{"/dev/full", true}, {"/nonexistent-dir/x.ppm", false}};
    for (const Case& c : cases) {
        // Without the device the case is marked as failed rather than skipped silently, and the
        // other path is still tried.
        if (c.reported && !fs::exists(c.path)) {
            ADD_FAILURE() << "no " << c.path << " on this host";
            continue;
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_ppm(c.path, f.data(), 4, 160, 144));
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // The hash line is printed in both cases, so it does not depend on the file being opened
        // or written.
        EXPECT_EQ(out, "[AUTO] Frame 4 hash: 1611A000\n") << c.path;
        EXPECT_EQ(err, c.reported ? std::string("[AUTO] Failed to write screenshot: ") + c.path + "\n" : "") << c.path;
    }
}

}  // namespace
