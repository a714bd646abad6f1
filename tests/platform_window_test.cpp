// The window path: start-up lines, title rules, and the picture as the window
// shows it in each scaling mode. With SDL's dummy video driver the software
// renderer draws into the window surface, which is read back; under an X
// server (the Xvfb run of this suite) the window's contents are read from the
// server itself, like a screenshot.
#include <gtest/gtest.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"
#ifdef GB_TESTS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

// A picture with a distinct colour in every 8x8 block, none black.
std::vector<uint32_t> block_frame() {
    // Block indices run to 19 across and 17 down, so red peaks at 40 + 190 = 230 and green at 40 +
    // 187 = 227. Neither spills into the next byte. Block (3, 2) gives red 70 and green 62, hence
    // 0xFF463E80.
    std::vector<uint32_t> f(kScreenPixels);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            uint32_t bx = x / 8, by = y / 8;
            f[y * kScreenWidth + x] = 0xFF000000u | ((40 + bx * 10) << 16) | ((40 + by * 11) << 8) | 0x80u;
        }
    return f;
}

// The pixels are stored row by row without padding. Alpha is dropped, so both ways of reading the
// window give comparable values.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    // There is no bounds check here; callers must keep x below w and y below h. The cast widens
    // the product before the multiplication.
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * w + x]; }
};

// Fills the shot from the X server when the window lives there, and otherwise from SDL's window
// surface. False means no picture could be obtained, and the shot must not be used then.
bool read_window(Shot& shot) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads this version to learn the caller's struct layout and fails if it
    // is not filled in first.
    SDL_VERSION(&info.version);
#ifdef GB_TESTS_HAVE_X11
    if (SDL_GetWindowWMInfo(g_window, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        // Drawing requests may still be queued on the connection. XSync waits until the server has
        // processed them, so the image holds the last present; False keeps pending events for SDL.
        XSync(display, False);
        XWindowAttributes attributes;
        XGetWindowAttributes(display, info.info.x11.window, &attributes);
        XImage* image =
            XGetImage(display, info.info.x11.window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return false;
        shot.w = attributes.width;
        shot.h = attributes.height;
        shot.rgb.resize(static_cast<size_t>(shot.w) * shot.h);
        for (int y = 0; y < shot.h; ++y)
            for (int x = 0; x < shot.w; ++x)
                shot.rgb[static_cast<size_t>(y) * shot.w + x] = XGetPixel(image, x, y) & 0xFFFFFFu;
        XDestroyImage(image);
        return true;
    }
#endif
    // The surface belongs to the window, so it is not freed here.
    SDL_Surface* surface = SDL_GetWindowSurface(g_window);
    if (!surface) return false;
    shot.w = surface->w;
    shot.h = surface->h;
    shot.rgb.resize(static_cast<size_t>(shot.w) * shot.h);
    SDL_LockSurface(surface);
    for (int y = 0; y < shot.h; ++y)
        for (int x = 0; x < shot.w; ++x) {
            // Rows are stepped by pitch, in bytes, because a surface row may be longer than its
            // visible pixels.
            const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch +
                               x * surface->format->BytesPerPixel;
            // Formats narrower than four bytes fill only part of raw, so the rest has to be zero
            // before SDL_GetRGB decodes it.
            uint32_t raw = 0;
            memcpy(&raw, p, surface->format->BytesPerPixel);
            uint8_t r, g, b;
            SDL_GetRGB(raw, surface->format, &r, &g, &b);
            shot.rgb[static_cast<size_t>(y) * shot.w + x] = (r << 16) | (g << 8) | b;
        }
    SDL_UnlockSurface(surface);
    return true;
}

// Resizes the window and lets the events reach the front-end; bounded.
void resize_window(int w, int h) {
    // The request may take effect later, so the loop pumps events for at most 200 rounds of 5 ms,
    // about one second. A timeout is not reported here; the caller's viewport checks show it.
    SDL_SetWindowSize(g_window, w, h);
    for (int i = 0; i < 200; ++i) {
        gb_platform_poll_events(nullptr);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(g_window, &cw, &ch);
        // The expected viewport is computed from the requested size and the current mode, so
        // g_render_scaling_mode has to be set before this function is called.
        SDL_Rect want = compute_game_viewport(true, w, h, g_render_scaling_mode, g_scale);
        // The window size alone is not enough, since the viewport may still be the one for the
        // previous size.
        if (cw == w && ch == h && g_game_viewport.w == want.w && g_game_viewport.x == want.x) return;
        SDL_Delay(5);
    }
}

// Compares the window with the source frame through the current g_game_viewport. The frame must
// have been presented with that viewport already. A failing ASSERT leaves only this function, not
// the calling test.
void expect_scaled_picture(const std::vector<uint32_t>& frame, const char* what) {
    Shot shot;
    ASSERT_TRUE(read_window(shot)) << what;
    const SDL_Rect v = g_game_viewport;
    // Outside the viewport the window is black; inside, the centre of every
    // 8x8 block shows that block's colour.
    if (v.x > 0) {
        // Samples the middle of the left bar. A viewport at zero or at a negative offset has no
        // bar on that side, hence the condition.
        EXPECT_EQ(shot.at(v.x / 2, shot.h / 2), 0u) << what;
    }
    if (v.y > 0) {
        EXPECT_EQ(shot.at(shot.w / 2, v.y / 2), 0u) << what;
    }
    int checked = 0;
    for (int by = 0; by < kScreenHeight / 8; ++by)
        for (int bx = 0; bx < kScreenWidth / 8; ++bx) {
            const int sx = bx * 8 + 4, sy = by * 8 + 4;
            // Adding 0.5 aims at the middle of the scaled guest pixel, away from rounding at its
            // edges. At 800 wide, sx = 4 gives 4.5 * 800 / 160 = 22.5, so column 22 of the 20 to
            // 24 that the pixel covers.
            const int wx = v.x + static_cast<int>((sx + 0.5) * v.w / kScreenWidth);
            const int wy = v.y + static_cast<int>((sy + 0.5) * v.h / kScreenHeight);
            // A viewport larger than the window is cropped. With y = -150 and height 900, block
            // row 0 lands at 28 - 150 = -122 and is skipped, while row 3 lands at 178 - 150 = 28
            // and is checked.
            if (wx < 0 || wy < 0 || wx >= shot.w || wy >= shot.h) continue;
            ASSERT_EQ(shot.at(wx, wy), frame[sy * kScreenWidth + sx] & 0xFFFFFFu)
                << what << " block " << bx << "," << by << " at window " << wx << "," << wy;
            ++checked;
        }
    // Without this, a viewport lying wholly outside the window would skip every block and pass.
    EXPECT_GT(checked, 0) << what;
}

// Takes one front-end from start-up to shutdown; the steps build on each other, since the titles
// depend on how many frames were rendered before. With the flag set, the software fallback is
// required; otherwise either renderer is accepted.
void run_window_checks(bool expect_software_fallback) {
    // Set before the front-end starts, because SDL picks its audio driver when audio is
    // initialised.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A windowed run leaves nothing in the directory it was started from
    // (no Dear ImGui settings file either).
    ScopedWorkDir cwd("window-cwd");
    ASSERT_FALSE(cwd.dir.empty());
    std::string err;
    ASSERT_TRUE(start_windowed_front_end(err)) << err;
    // A null IniFilename turns off Dear ImGui's automatic loading and saving of settings.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    const char* const lines[] = {"[SDL] Initializing SDL...\n", "[SDL] SDL initialized.\n",
                                 "[SDL] Creating window...\n", "[SDL] Window created.\n",
                                 "[SDL] Creating renderer...\n"};
    // Each search begins where the previous line was found, which checks the order as well as the
    // presence. A missing line leaves the position alone, so the later ones are still looked for.
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << err;
        if (found != std::string::npos) at = found;
    }
    const bool fell_back = err.find("[SDL] Hardware renderer failed, trying software fallback...\n") != std::string::npos;
    if (expect_software_fallback) {
        EXPECT_TRUE(fell_back) << err;
    }

    ASSERT_NE(g_window, nullptr);
    ASSERT_NE(g_renderer, nullptr);
    ASSERT_NE(g_texture, nullptr);
    EXPECT_TRUE(g_imgui_ready);
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tessaline");
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    // The start size is five times the 160x144 picture, so the viewport fills the window without
    // bars.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(g_game_viewport.w, 800);
    EXPECT_EQ(g_game_viewport.h, 720);

    const std::vector<uint32_t> frame = block_frame();
    // Re-presents before the first guest frame name the start-up.
    for (int i = 0; i < 30; ++i) gb_platform_render_lcd_off_frame();
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tessaline - Starting... (1)");
    for (int i = 0; i < 60; ++i) gb_platform_render_frame(frame.data());
    // Only the 60 rendered guest frames count in this title; the 30 LCD-off presents before them
    // do not.
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tessaline - Frame 60");
    GBTimingInfo t{};
    gb_platform_get_timing_info(&t);
    EXPECT_GT(t.render_ms, 0.0);
    expect_scaled_picture(frame, "5x at 800x720");

    struct Case {
        int mode, W, H;
        SDL_Rect viewport;
    };
    // Mode 0 takes whole factors: 1000x600 allows 6 across and 4 down, so 4 gives 640x576 with
    // margins 180 and 12. Mode 1 fits the height: 600 * 160 / 144 rounds to 667, and 333 / 2 gives
    // x = 166. Mode 2 fills the width: 1000 * 144 / 160 = 900, so y = (600 - 900) / 2 = -150. Mode
    // 3 stretches to the window.
    const Case cases[] = {
        {0, 1000, 600, {180, 12, 640, 576}}, {1, 1000, 600, {166, 0, 667, 600}},
        {2, 1000, 600, {0, -150, 1000, 900}}, {3, 1000, 600, {0, 0, 1000, 600}},
        {0, 500, 400, {90, 56, 320, 288}},   {1, 500, 400, {28, 0, 444, 400}},
    };
    for (const Case& c : cases) {
        g_render_scaling_mode = c.mode;
        update_game_viewport();  // as the menu does when the mode changes
        resize_window(c.W, c.H);
        const std::string what = std::string(g_render_scaling_mode_names[c.mode]) + " at " + std::to_string(c.W) +
                                 "x" + std::to_string(c.H);
        EXPECT_EQ(g_game_viewport.x, c.viewport.x) << what;
        EXPECT_EQ(g_game_viewport.y, c.viewport.y) << what;
        EXPECT_EQ(g_game_viewport.w, c.viewport.w) << what;
        EXPECT_EQ(g_game_viewport.h, c.viewport.h) << what;
        // The picture has to be presented again after the resize, or the read-back would not match
        // the new viewport.
        gb_platform_render_frame(frame.data());
        expect_scaled_picture(frame, what.c_str());
    }
    // The mode is a global, so it is put back for whatever runs next in this process.
    g_render_scaling_mode = 0;

    // Closing another window is ignored; closing the game window, like any
    // quit request, ends the run.
    struct Close {
        Uint32 type;
        bool game_window;
        bool keeps_running;
    };
    for (Close c : {Close{SDL_WINDOWEVENT, false, true}, Close{SDL_WINDOWEVENT, true, false},
                    Close{SDL_QUIT, false, false}}) {
        SDL_Event e{};
        e.type = c.type;
        if (c.type == SDL_WINDOWEVENT) {
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            // Adding 100 yields an id different from the game window's, which stands for a close
            // event of some other window.
            e.window.windowID = c.game_window ? SDL_GetWindowID(g_window) : SDL_GetWindowID(g_window) + 100;
        }
        SDL_PushEvent(&e);
        EXPECT_EQ(gb_platform_poll_events(nullptr), c.keeps_running) << c.type << " " << c.game_window;
        // Leftover events are dropped so that one case cannot decide the result of the next.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Both windows drawn once, as a player would open them.
    g_show_menu = true;
    gb_platform_render_frame(frame.data());
    g_show_menu = false;
    g_show_overlay = true;
    gb_platform_render_frame(frame.data());
    g_show_overlay = false;
    // Shut down before the directory is listed, because Dear ImGui would write its settings file
    // when its context is destroyed.
    gb_platform_shutdown();
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_EQ(g_texture, nullptr);
    EXPECT_FALSE(g_imgui_ready);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(cwd.dir)) left.push_back(entry.path().string());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(PlatformWindow, DummyDriverFallsBackToSoftwareAndRenders) {
    const char* old = getenv("SDL_VIDEODRIVER");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // A failed ASSERT inside returns only from the helper, so the environment is still restored
    // below.
    run_window_checks(true);
    if (old)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

TEST(PlatformWindowXvfb, RealWindowShowsTheScaledPicture) {
    // Run by the suite's Xvfb entry, which starts a server and sets this.
    if (!getenv("GB_TEST_XVFB") || !getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server: run through xvfb-run with GB_TEST_XVFB=1";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    run_window_checks(false);
}

}  // namespace

namespace {

// The same cartridge run headless and in a window writes the same dumps.
TEST(PlatformWindow, FrameDumpsAreTheSameInTheWindowPath) {
    const std::string dir = make_temp_dir("plat_paths");
    const std::string rom = dir + "/scroll.gb";
    // INC A; LDH (SCX),A; JR back: the scroll changes along every frame.
    ASSERT_TRUE(write_file(rom, make_test_cartridge(0x00, {0x3C, 0xE0, 0x43, 0x18, 0xFB})));
    struct Run {
        const char* name;
        bool headless;
    };
    std::vector<std::string> hashes[2];
    std::string pictures[2];
    const Run runs[] = {{"headless", true}, {"window", false}};
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = dir + "/" + runs[i].name;
        std::vector<std::string> args = {"--rom", rom, "--limit-frames", "12", "--dump-frames", "4,12",
                                         "--screenshot-prefix", prefix};
        if (runs[i].headless) args.push_back("--headless");
        ProcessEnv env;
        env.set = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
        env.unset = {"TESSALINE_BENCHMARK"};
        ProcessResult r = run_process(GB_INTERP_EXE, args, env);
        ASSERT_EQ(r.status, 0) << runs[i].name << "\n" << r.err;
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        for (const std::string& line : split_lines(r.out))
            if (line.rfind("[AUTO] Frame ", 0) == 0) hashes[i].push_back(line);
        // Proves that the second run really opened a window; otherwise two headless runs might be
        // compared.
        if (!runs[i].headless) {
            EXPECT_NE(r.err.find("[SDL] Creating window...\n"), std::string::npos) << r.err;
        }
        pictures[i] = read_file_text(prefix + "_00012.ppm");
        // A binary PPM of 160x144 has 160 * 144 * 3 = 69120 bytes of pixels plus the 15-byte
        // header, 69135 in all.
        EXPECT_EQ(pictures[i].size(), 69135u) << runs[i].name;
    }
    // One line for each dumped frame, 4 and 12. Without this count, two empty lists would compare
    // equal.
    ASSERT_EQ(hashes[0].size(), 2u);
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(pictures[0], pictures[1]);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Holds an initialised front-end on the dummy driver for the length of a test. The destructor
// shuts it down and restores the video driver, even when an ASSERT leaves the test early.
struct DummyWindow {
    std::string saved_video;
    // Kept apart from the text, so that an unset variable is not restored as an empty one.
    bool had_video;
    DummyWindow() {
        const char* old = getenv("SDL_VIDEODRIVER");
        had_video = old != nullptr;
        saved_video = old ? old : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("TESSALINE_BENCHMARK");
        gb_platform_set_benchmark_mode(0);
        testing::internal::CaptureStderr();
        bool ok = gb_platform_init(5);
        testing::internal::GetCapturedStderr();
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // start ends the process.
        if (!ok) abort();
    }
    ~DummyWindow() {
        gb_platform_shutdown();
        if (had_video)
            setenv("SDL_VIDEODRIVER", saved_video.c_str(), 1);
        else
            unsetenv("SDL_VIDEODRIVER");
    }
};

TEST(PlatformWindow, FailedTextureLockSkipsUploadAndDraw) {
    DummyWindow window;
    const std::vector<uint32_t> frame = block_frame();
    gb_platform_render_frame(frame.data());
    // A texture that cannot be locked stands in for a failing lock.
    SDL_Texture* streaming = g_texture;
    // SDL locks only textures with streaming access, so a static one makes SDL_LockTexture fail
    // every time.
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 160, 144);
    ASSERT_NE(g_texture, nullptr);
    void* texels = nullptr;
    int pitch = 0;
    ASSERT_NE(SDL_LockTexture(g_texture, nullptr, &texels, &pitch), 0);
    const uint64_t presents = g_present_count;
    gb_platform_render_frame(frame.data());
    // The frame is still presented and counted, although nothing was uploaded.
    EXPECT_EQ(g_present_count, presents + 1);
    EXPECT_EQ(g_frame_count, 2);
    GBTimingInfo t{};
    gb_platform_get_timing_info(&t);
    // The first frame was drawn normally, so zeros here also show that its timings were not
    // carried over.
    EXPECT_EQ(t.render_ms, 0.0);
    EXPECT_EQ(t.upload_ms, 0.0);
    SDL_DestroyTexture(g_texture);
    // The original texture goes back in place, both for the recovery check and so that shutdown
    // releases it.
    g_texture = streaming;
    gb_platform_render_frame(frame.data());
    gb_platform_get_timing_info(&t);
    EXPECT_GT(t.render_ms, 0.0);
}

TEST(PlatformWindow, SuspendAndFullscreenOperations) {
    DummyWindow window;
    const std::vector<uint32_t> frame = block_frame();
    // While suspended nothing is drawn and pacing does not wait.
    set_app_suspended(true);
    EXPECT_TRUE(g_app_suspended);
    gb_platform_render_frame(frame.data());
    GBTimingInfo t{};
    gb_platform_get_timing_info(&t);
    EXPECT_EQ(t.render_ms, 0.0);
    // An unchanged pacing counter shows that gb_platform_vsync did no pacing while suspended.
    const uint32_t paced = g_timing_frame_count;
    gb_platform_vsync(0);
    EXPECT_EQ(g_timing_frame_count, paced);
    // Back in the foreground the texture is rebuilt before the next draw.
    set_app_suspended(false);
    EXPECT_TRUE(g_renderer_reset_pending);
    gb_platform_render_frame(frame.data());
    EXPECT_FALSE(g_renderer_reset_pending);
    ASSERT_NE(g_texture, nullptr);
    gb_platform_get_timing_info(&t);
    EXPECT_GT(t.render_ms, 0.0);

    // Already in the asked state: no change and no viewport update.
    const SDL_Rect sentinel = {1, 2, 3, 4};
    g_game_viewport = sentinel;
    set_fullscreen_enabled(false);
    EXPECT_EQ(g_game_viewport.w, 3);
    // Only the flag is changed, not the window, which is enough to make the next call look
    // redundant.
    g_fullscreen = true;
    set_fullscreen_enabled(true);
    EXPECT_EQ(g_game_viewport.w, 3);
    g_fullscreen = false;
    // Without a window nothing happens either.
    SDL_Window* w = g_window;
    g_window = nullptr;
    set_fullscreen_enabled(true);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(g_game_viewport.w, 3);
    // The window must be back before the real switch and before the destructor shuts the front-end
    // down.
    g_window = w;
    // A real switch recomputes the viewport whether or not SDL agreed, and
    // leaving fullscreen returns to the stored windowed size.
    set_fullscreen_enabled(true);
    EXPECT_NE(g_game_viewport.w, 3);
    EXPECT_EQ(g_windowed_width, 800);
    EXPECT_EQ(g_windowed_height, 720);
    // SDL may refuse fullscreen on this driver; the way back is checked only if the switch took
    // place.
    if (g_fullscreen) {
        set_fullscreen_enabled(false);
        EXPECT_FALSE(g_fullscreen);
        int ww = 0, wh = 0;
        SDL_GetWindowSize(g_window, &ww, &wh);
        EXPECT_EQ(ww, 800);
        EXPECT_EQ(wh, 720);
    }
}

}  // namespace
