// The settings menu and overlay: what each control does (through the
// functions behind them), the binding texts and row widths, and the texts
// both windows draw, read back from Dear ImGui's text log on a headless
// context; one run through the real present path in a dummy-driver window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "dispatch.h"
#include "gb_context.h"
#include "platform_internal.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using T = GBInputBindingType;

// Front-end settings the menu touches, back to their start-up values, with
// no preferences file and no registered context.
void reset_front_end() {
    // The file goes first, so that the load has nothing to read. Audio latency, volume, device
    // name and bindings are not assigned below and depend on this load for their start-up values.
    // The error code keeps a missing file from throwing.
    std::error_code ec;
    fs::remove(runtime_preferences_path(), ec);
    load_runtime_preferences();
    g_show_menu = g_show_overlay = g_vsync = false;
    g_speed_percent = 100;
    g_fast_forward_active = g_max_speed_mode = false;
    g_scale = 5;
    g_palette_idx = g_render_scaling_mode = g_render_filter_mode = 0;
    g_smooth_lcd_transitions = true;
    g_fullscreen = false;
    // 800 x 720 is the 160 x 144 screen five times over and so agrees with g_scale. The menu test
    // expects it to be shown as 5.00x.
    g_game_viewport = {0, 0, 800, 720};
    // A Machine local to a test body is already destroyed when TearDown runs, so the pointer must
    // not be left for the next test.
    g_registered_ctx = nullptr;
    g_controller_label_profile = 0;
    g_audio_output_devices.clear();
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_start_threshold = g_audio_low_watermark = 0;
    // A count of zero also hides the overlay's timing lines, which are averages per frame.
    g_timing_frame_count = 0;
    menu_cancel_binding_capture();
    g_binding_capture_action = GBInputAction::right;
}

// The front end keeps its state in globals shared by the whole test program. Resetting before and
// after each test protects these tests from others and others from them.
class Menu : public testing::Test {
protected:
    void SetUp() override { reset_front_end(); }
    void TearDown() override { reset_front_end(); }
    // Reads the file itself and not the globals, so a check on it shows that the setting was
    // really written out.
    static std::string saved() { return read_file_text(runtime_preferences_path()); }
};

// A context with a loaded image for the tests that need one registered. The image is a member, so
// it stays alive until the destructor body has destroyed the context. A test has to set
// g_registered_ctx itself.
struct Machine {
    // The program is a single jump to itself (JR -2).
    std::vector<uint8_t> rom = make_test_cartridge(0x00, {0x18, 0xFE});
    GBContext* ctx = nullptr;
    Machine() {
        GBConfig config{};
        ctx = gb_context_create(&config);
        Quorlin_init(ctx, rom.data(), rom.size());
        // Savestate files are named after this identity, for example Quorlin.state3.
        gb_context_set_save_id(ctx, "Quorlin");
    }
    ~Machine() { gb_context_destroy(ctx); }
};

TEST(MenuText, BindingLabels) {
    struct Case {
        GBInputBinding binding;
        int profile;
        const char* text;
    };
    // Keys are numbered by SDL scancode and show SDL's name for the key, or the bare number when
    // it has none, as with 0 and 500. Buttons and axes use SDL's game controller numbering. The
    // profile changes the wording for a button, while numbers outside the known range get a
    // general text. The last row forces a type outside the enumeration and must read as unbound.
    const Case cases[] = {
        {{T::key, 4}, 0, "A"},
        {{T::key, 40}, 0, "Return"},
        {{T::key, 0}, 0, "Scancode 0"},
        {{T::key, 500}, 0, "Scancode 500"},
        {{T::button, 0}, 0, "South / Bottom"},
        {{T::button, 0}, 3, "B (Bottom)"},
        {{T::button, 1}, 1, "B (Right)"},
        {{T::button, 1}, 2, "Circle (Right)"},
        {{T::button, 1}, 3, "A (Right)"},
        {{T::button, 1}, 7, "East / Right"},  // an unknown profile is generic
        {{T::button, 2}, 2, "West Face"},
        {{T::button, 3}, 1, "North Face"},
        {{T::button, 4}, 2, "Create / Share"},
        {{T::button, 4}, 3, "-"},
        {{T::button, 5}, 0, "Guide / Home"},
        {{T::button, 5}, 1, "Xbox / Guide"},
        {{T::button, 6}, 2, "Options"},
        {{T::button, 6}, 3, "+"},
        {{T::button, 7}, 2, "Left Stick Click"},
        {{T::button, 8}, 0, "Right Stick Click"},
        {{T::button, 9}, 0, "Left Shoulder"},
        {{T::button, 9}, 2, "L1"},
        {{T::button, 10}, 1, "RB"},
        {{T::button, 10}, 3, "R"},
        {{T::button, 11}, 1, "D-Pad Up"},
        {{T::button, 14}, 0, "D-Pad Right"},
        {{T::button, 15}, 0, "Controller Button"},
        {{T::button, 20}, 2, "Controller Button"},
        {{T::axis_positive, 0}, 0, "Left Stick Right"},
        {{T::axis_positive, 3}, 0, "Right Stick Down"},
        {{T::axis_positive, 5}, 0, "Right Trigger"},
        {{T::axis_positive, 6}, 0, "Axis +"},
        {{T::axis_negative, 1}, 0, "Left Stick Up"},
        {{T::axis_negative, 2}, 0, "Right Stick Left"},
        {{T::axis_negative, 4}, 0, "Left Trigger"},
        {{T::axis_negative, 9}, 0, "Axis -"},
        {{T::none, 0}, 0, "Unbound"},
        {{static_cast<T>(12), 3}, 0, "Unbound"},
    };
    for (const Case& c : cases) {
        g_controller_label_profile = c.profile;
        EXPECT_EQ(binding_display_label(c.binding), c.text)
            << static_cast<int>(c.binding.type) << ":" << c.binding.code << " profile " << c.profile;
    }
    // This test does not use the Menu fixture, so it puts the profile back itself.
    g_controller_label_profile = 0;
}

TEST(MenuText, BindingSlotWidths) {
    struct Case {
        float available, clear, spacing, width;
    };
    // At 700 the width is 700 - 60 - 10 = 630. At 150 the same sum gives 80 and is raised to 120.
    // At 720 the line holds two slots: 26 % (187.2) goes to the label, 120 to two Clear buttons
    // and 40 to four gaps, which leaves 372.8, or 186.4 for each slot. The layout therefore
    // changes somewhere above 700 and no later than 720.
    const Case cases[] = {
        {700, 60, 10, 630},                           // narrow: the line less Clear
        {200, 60, 10, 130},
        {150, 60, 10, 120},                           // never below 120
        {720, 60, 10, (720 - 187.2f - 120 - 40) / 2},  // wide: two slots after 26 %
        {1000, 70, 12, (1000 - 260 - 140 - 48) / 2.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(binding_slot_button_width(c.available, c.clear, c.spacing), c.width, 1e-3)
        << c.available;
}

TEST_F(Menu, SpeedNotes) {
    struct Case {
        int speed;
        bool fast_forward, max_speed;
        int effective;
        const char* note;
        bool pause_note;
    };
    // Fast forward raises the speed to at least 250 and never lowers it, so 150 becomes 250 and
    // 300 stays. Max speed gives 500. Zero and negative settings count as 100. The audio note
    // follows the effective speed and not the setting, which is why it appears in the row with 100
    // and max speed.
    const Case cases[] = {
        {100, false, false, 100, nullptr, false},
        {150, false, false, 150, nullptr, true},
        {150, true, false, 250, "Fast forward shortcut is active.", true},
        {300, true, false, 300, "Fast forward shortcut is active.", true},
        {100, false, true, 500, "Max speed shortcut is active.", true},
        {0, false, false, 100, nullptr, false},
        {-5, false, false, 100, nullptr, false},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.effective) << c.speed;
        EXPECT_STREQ(menu_speed_note(), c.note) << c.speed;
        EXPECT_EQ(menu_audio_pause_note_shown(), c.pause_note) << c.speed;
    }
    g_speed_percent = 250;
    // With this flag left set, the effective speed would stay at 500 although the setting is back
    // at 100, so the reset has to clear both.
    g_max_speed_mode = true;
    menu_reset_speed();
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_FALSE(g_max_speed_mode);
}

TEST_F(Menu, LatencyRecomputesThresholdsEmptiesTheRingAndSaves) {
    struct Case {
        int32_t rate;
        uint32_t buffer, latency, start, low;
    };
    // The start threshold is rate x latency / 1000, and the low watermark is half of it. 48000 x
    // 80 / 1000 is 3840. At 20 ms the result is 960, which is raised to the device buffer of 1024.
    // At 250 ms it is 12000, which is cut to 8192, half of the 16384-sample ring.
    const Case cases[] = {
        {48000, 1024, 80, 3840, 1920},
        {48000, 1024, 20, 1024, 512},
        {48000, 1024, 250, 8192, 4096},
        {0, 0, 80, 3528, 1764},  // no device values: 44,100 Hz and 512 frames
        {0, 0, 20, 882, 441},
    };
    for (const Case& c : cases) {
        g_audio_device_sample_rate = c.rate;
        g_audio_device_buffer_samples = c.buffer;
        g_audio_write_pos = 100;
        g_audio_producer_write_pos = 100;
        // Set before each row, so that the cleared flag checked below is the work of this call.
        g_audio_started = true;
        menu_set_audio_latency(c.latency);
        EXPECT_EQ(g_audio_latency_ms, c.latency);
        EXPECT_EQ(g_audio_start_threshold, c.start) << c.rate << " " << c.latency;
        EXPECT_EQ(g_audio_low_watermark, c.low) << c.rate << " " << c.latency;
        EXPECT_EQ(audio_ring_fill(), 0u);
        EXPECT_FALSE(g_audio_started);
        EXPECT_NE(saved().find("audio.latency_ms=" + std::to_string(c.latency) + "\n"), std::string::npos);
    }
}

TEST_F(Menu, OutputDeviceChoiceAndAvailability) {
    struct Case {
        const char* requested;
        std::vector<std::string> devices;
        bool unavailable;
    };
    const Case cases[] = {
        {"", {}, false},
        {"", {"Speakers"}, false},
        {"Speakers", {"Speakers", "Headset"}, false},
        {"Speakers", {"Speakers (2)", "speakers"}, true},  // exact names only
        {"Headset", {}, true},
    };
    for (const Case& c : cases) {
        g_audio_target_device_name = c.requested;
        g_audio_output_devices = c.devices;
        EXPECT_EQ(menu_requested_device_unavailable(), c.unavailable) << c.requested;
    }

    // The list of devices is empty after the last row, so a choice is stored and saved even when
    // the device is not present at the time.
    menu_select_output_device("USB Audio");
    EXPECT_EQ(g_audio_target_device_name, "USB Audio");
    EXPECT_NE(saved().find("audio.device_name=USB Audio\n"), std::string::npos);
    menu_select_output_device(nullptr);
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_NE(saved().find("audio.device_name=\n"), std::string::npos);
}

TEST_F(Menu, ResetAudioRestoresAndSaves) {
    g_audio_output_enabled = false;
    g_audio_muted = true;
    g_audio_latency_ms = 200;
    g_audio_volume_percent = 30;
    g_audio_target_device_name = "Ghost";
    menu_reset_audio();
    EXPECT_TRUE(g_audio_output_enabled);
    EXPECT_FALSE(g_audio_muted);
    EXPECT_EQ(g_audio_latency_ms, 80u);
    EXPECT_EQ(g_audio_volume_percent, 100u);
    EXPECT_EQ(g_audio_target_device_name, "");
    const std::string text = saved();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with these five lines in this order.
    EXPECT_EQ(text.rfind("audio.enabled=1\naudio.muted=0\naudio.latency_ms=80\naudio.volume_percent=100\n"
                         "audio.device_name=\n",
                         0),
              0u)
        << text;
}

TEST_F(Menu, ActiveSlotAndDelete) {
    // The status texts contain the full path and are compared as strings, so the directory is
    // resolved first in case the temporary one is reached through a symbolic link.
    const std::string dir = fs::canonical(make_temp_dir("menu_slots")).string();
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));

    // Slots are numbered from 0 in the code and from 1 in texts and file names, so slot 2 here is
    // "slot 3" and Quorlin.state3 below.
    menu_set_active_slot(2);
    EXPECT_EQ(g_savestate_slot, 2);
    EXPECT_NE(saved().find("savestate.slot=2\n"), std::string::npos);

    menu_delete_savestate_slot();
    EXPECT_EQ(g_savestate_status, "Delete slot 3 failed: No active game context");

    Machine machine;
    g_registered_ctx = machine.ctx;
    const std::string path = dir + "/Quorlin.state3";
    menu_delete_savestate_slot();
    EXPECT_EQ(g_savestate_status, "Delete slot 3 failed: Slot file does not exist");

    ASSERT_TRUE(write_file(path, {1, 2, 3}));
    menu_delete_savestate_slot();
    EXPECT_EQ(g_savestate_status, "Delete slot 3 succeeded: " + path);
    EXPECT_FALSE(fs::exists(path));

    // Something that cannot be removed: a directory with a file in it.
    fs::create_directories(path);
    // The file inside makes the directory impossible to remove with a plain delete. The failure
    // must be reported with the path, and the contents must survive, so a recursive delete would
    // fail this test.
    ASSERT_TRUE(write_file(path + "/keep", {1}));
    menu_delete_savestate_slot();
    EXPECT_EQ(g_savestate_status, "Delete slot 3 failed: " + path);
    EXPECT_TRUE(fs::exists(path + "/keep"));

    // A save directory so deep that the slot path does not fit: the cut
    // path names another file, which stays.
    std::string deep = dir;
    while (deep.size() < 500) deep += "/" + std::string(std::min<size_t>(100, 500 - deep.size()), 'd');
    // Each added path part has at most 100 characters, within the usual limit for a single name,
    // so the directory can be created. Only the full slot path is too long for the
    // kPersistencePathSize buffer.
    fs::create_directories(deep);
    ASSERT_TRUE(gb_platform_set_persistence_dir(deep.c_str()));
    char cut[kPersistencePathSize];
    // On failure the buffer still holds the shortened path. A file is created under exactly that
    // name, so a delete that ignored the return value would remove it and be noticed.
    ASSERT_FALSE(sdl_get_savestate_path(cut, sizeof cut, machine.ctx, g_savestate_slot));
    ASSERT_TRUE(write_file(cut, {7}));
    menu_delete_savestate_slot();
    EXPECT_EQ(g_savestate_status, "Delete slot 3 failed: Savestate path too long");
    EXPECT_TRUE(fs::exists(cut));
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));

    // Save and load go through the slot functions with the registered context.
    save_savestate_slot(g_registered_ctx, g_savestate_slot);
    // The path is still the directory with a file in it, which a save cannot replace. Once it has
    // been removed, the same call succeeds.
    EXPECT_EQ(g_savestate_status.rfind("Save slot 3 failed", 0), 0u) << g_savestate_status;
    fs::remove_all(path);
    save_savestate_slot(g_registered_ctx, g_savestate_slot);
    EXPECT_EQ(g_savestate_status, "Save slot 3 succeeded: " + path);
    gb_platform_set_persistence_dir(nullptr);
}

TEST_F(Menu, ControlsResetAndCapture) {
    // Assigning a slot writes the preferences at once, which the next check relies on. Both
    // devices are changed so that the reset has something to restore in each table.
    assign_binding_slot(GBBindingCaptureDevice::keyboard, GBInputAction::a, 0, GBInputBinding{T::key, 100});
    assign_binding_slot(GBBindingCaptureDevice::controller, GBInputAction::b, 1, GBInputBinding{});
    EXPECT_NE(saved().find("keyboard.a.0=key:100\n"), std::string::npos);
    menu_reset_controls();
    // In the binding tables row 4 is action a and row 5 is action b. Scancode 29 is Z, scancode 13
    // is J, and button 9 is the left shoulder.
    EXPECT_EQ(g_keyboard_bindings[4][0].type, T::key);
    EXPECT_EQ(g_keyboard_bindings[4][0].code, 29);
    EXPECT_EQ(g_controller_bindings[5][1].type, T::button);
    EXPECT_EQ(g_controller_bindings[5][1].code, 9);
    EXPECT_NE(saved().find("keyboard.a.0=key:29\n"), std::string::npos);
    EXPECT_NE(saved().find("controller.b.1=button:9\n"), std::string::npos);

    menu_start_binding_capture(GBBindingCaptureDevice::keyboard, GBInputAction::a, 1);
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GBBindingCaptureDevice::keyboard);
    EXPECT_EQ(g_binding_capture_action, GBInputAction::a);
    EXPECT_EQ(g_binding_capture_slot, 1);
    menu_cancel_binding_capture();
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GBBindingCaptureDevice::none);
    EXPECT_EQ(g_binding_capture_slot, 0);
    EXPECT_EQ(g_keyboard_bindings[4][1].code, 13);  // cancelling changes no binding
}

TEST_F(Menu, ResetDisplayWithoutAWindow) {
    // The reset also resizes a window when there is one. That part is tested with a real window at
    // the end of the file.
    ASSERT_EQ(g_window, nullptr);
    // Each setting gets a value that differs from its start-up value, so one that the reset left
    // out would fail its check.
    g_scale = 2;
    g_speed_percent = 300;
    g_palette_idx = 2;
    g_smooth_lcd_transitions = false;
    g_vsync = true;
    g_show_overlay = true;
    g_max_speed_mode = true;
    g_render_scaling_mode = 3;
    g_render_filter_mode = 1;
    g_fullscreen = true;
    g_audio_volume_percent = 40;  // audio settings are not display settings
    menu_reset_display();
    EXPECT_EQ(g_scale, 5);
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_TRUE(g_smooth_lcd_transitions);
    EXPECT_FALSE(g_vsync);
    EXPECT_FALSE(g_show_overlay);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_render_scaling_mode, 0);
    EXPECT_EQ(g_render_filter_mode, 0);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(g_audio_volume_percent, 40u);
    // SetUp removed the file, so it would exist now only if the reset had saved something.
    EXPECT_FALSE(fs::exists(runtime_preferences_path()));  // display settings are not stored
}

TEST(MenuText, InterpreterPanelTest) {
    Machine machine;
    GBContext* ctx = machine.ctx;
    EXPECT_FALSE(menu_interpreter_panel_shown(nullptr));
    EXPECT_FALSE(menu_interpreter_panel_shown(ctx));
    // The panel depends on three totals: dispatch fallbacks, interpreter entries and a recorded
    // coverage gap. Each is set alone and cleared before the next, so every one of them must be
    // enough by itself.
    ctx->frame_fallbacks = 3;  // per-frame figures alone do not show it
    EXPECT_FALSE(menu_interpreter_panel_shown(ctx));
    ctx->dispatch_fallbacks = 1;
    EXPECT_TRUE(menu_interpreter_panel_shown(ctx));
    ctx->dispatch_fallbacks = 0;
    ctx->interpreter_entries = 1;
    EXPECT_TRUE(menu_interpreter_panel_shown(ctx));
    ctx->interpreter_entries = 0;
    ctx->coverage_gap.recorded = 1;
    EXPECT_TRUE(menu_interpreter_panel_shown(ctx));
}

// A Dear ImGui context without any backend, tall enough that nothing is
// clipped. The drawn text is collected through the library's text log, which
// the End of a top-level window hands to the clipboard function.
std::string g_logged_text;
// Text is appended, so several hand-overs within one frame add up. frame() empties the string
// before it starts.
void capture_clipboard(void*, const char* text) { g_logged_text += text; }

class DrawnText : public Menu {
protected:
    void SetUp() override {
        Menu::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a settings file no window positions are read or written, so one test's layout
        // cannot reach the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 40000.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.SetClipboardTextFn = capture_clipboard;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Normally a rendering backend builds the font atlas. Without one it has to be built here,
        // because NewFrame needs a finished atlas. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        Menu::TearDown();
    }
    // Draws what a present draws (menu first, else overlay) and returns the
    // text, with the names of the windows that were drawn.
    std::string frame(std::vector<std::string>* windows = nullptr) {
        g_logged_text.clear();
        ImGui::NewFrame();
        // Logging has to begin after NewFrame and before the first window, or the text drawn
        // earlier would be missing.
        ImGui::LogToClipboard();
        if (g_show_menu)
            draw_settings_menu(1.0f);
        else if (g_show_overlay)
            draw_overlay();
        ImGui::LogFinish();  // when nothing was drawn
        // EndFrame is enough because nothing is shown. Render would only add draw lists that no
        // backend picks up.
        ImGui::EndFrame();
        // The library keeps windows from earlier frames in its list, so only the active ones
        // belong to this frame. Child windows are left out because they are parts of a window
        // already named.
        if (windows)
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow)) windows->push_back(w->Name);
        return g_logged_text;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(DrawnText, MenuHasPriorityAndShowsTheSettings) {
    g_show_menu = g_show_overlay = true;
    g_speed_percent = 150;
    g_audio_target_device_name = "Ghost";
    g_audio_output_devices = {"Speakers"};
    std::vector<std::string> windows;
    std::string text = frame(&windows);
    EXPECT_EQ(windows, std::vector<std::string>{"Tessaline"});
    for (const char* part :
         {"Tessaline", "Settings", "Resume", "Toggle menu: Guide / Home: Settings Menu",
          "Escape also opens or closes the menu.", "Graphics", "Viewport: 800 x 720 (5.00x)", "Fullscreen",
          "Window Size", "Effective Speed: 150%", "Audio output pauses while Speed % is not 100.",
          "Requested Output: Ghost", "Active Output: Unavailable",
          "Requested device is unavailable. Using the default output when possible.",
          "Ring Buffer: 0 / 16384 samples", "Slot File: ", "game.state1", "Slot Status: Empty",
          "No controller detected.", "Keyboard Gameplay", "Controller Shortcuts", "Game Boy A", "Toggle Game Panel",
          "Left Stick Right", "Right Stick Click", "Reset Controls", "Escape: Settings Menu", "Reset Display",
          "Quit"}) {
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    }
    EXPECT_FALSE(has(text, "Interpreter Fallback"));
    EXPECT_FALSE(has(text, "Press Input..."));

    // Fast forward held, a capture running, fullscreen, a context that fell
    // back to the interpreter.
    g_fast_forward_active = true;
    g_fullscreen = true;
    // The capture slot counts from 0 and the text from 1, so slot 1 is shown as "slot 2".
    menu_start_binding_capture(GBBindingCaptureDevice::keyboard, GBInputAction::a, 1);
    Machine machine;
    g_registered_ctx = machine.ctx;
    machine.ctx->dispatch_fallbacks = 7;
    machine.ctx->interpreter_entries = 5;
    // The hotspot's 3 and 0x4567 are its bank and address, shown as 003:4567, and 9, 40 and 160
    // are the hits, instructions and cycles. The gap below holds opcode D3 in bank 2 at 0x1234 and
    // is shown as D3 at 002:1234.
    machine.ctx->hotspots[0] = GBInterpreterHotspot{1, 0, 3, 0x4567, {0, 0}, 9, 40, 160, 0};
    machine.ctx->coverage_gap = GBCoverageGap{1, 0xD3, 2, 0x1234};
    g_savestate_status = "Selected slot 1";
    text = frame();
    for (const char* part :
         {"Effective Speed: 250%", "Fast forward shortcut is active.",
          "Window Size is disabled while fullscreen is active.", "Press Input...",
          "Waiting for keyboard input for Game Boy A slot 2", "Cancel Capture", "Selected slot 1",
          "Interpreter Fallback", "Total Fallbacks: 7", "Interp Entries: 5", "Top Hotspot: 003:4567",
          "Hits 9 Instr 40 Cycles 160", "Coverage Gap: D3 at 002:1234"}) {
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    }
    // The first and the last match are at the same position, so the text occurs exactly once.
    EXPECT_EQ(text.find("Press Input..."), text.rfind("Press Input..."));  // only that slot
}

// A slider turned into a text field by Ctrl+click, as a player does it:
// the typed value stays within the slider's range.
TEST_F(DrawnText, TypedSpeedIsClampedToTheSliderRange) {
    g_show_menu = true;
    ImGuiIO& io = ImGui::GetIO();
    constexpr int kEnterKey = 13;
    // The library looks up Enter through this table, and no backend has filled it. Without the
    // entry the typed value could not be confirmed.
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    // Windows exist only after they have been drawn once, so one frame must pass before the scroll
    // region can be looked up.
    frame();
    ImGuiWindow* scroll = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "SettingsScroll")) scroll = w;
    ASSERT_NE(scroll, nullptr);
    // An item's id is hashed from its label and the id of the window it sits in, so it has to be
    // asked from the scroll region and not from the outer window.
    const ImGuiID id = scroll->GetID("Speed %");
    // The slider's place on screen: the mouse goes down the left part of
    // the scroll region until the library reports the slider under it.
    ImVec2 at(scroll->Pos.x + 100.0f, scroll->Pos.y);
    // Hovering is worked out while a frame is drawn, so each step of 4 pixels needs a frame of its
    // own before HoveredId can be read.
    for (; at.y < scroll->Pos.y + scroll->Size.y; at.y += 4.0f) {
        io.MousePos = at;
        frame();
        if (ImGui::GetCurrentContext()->HoveredId == id) break;
    }
    ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, id) << "the Speed % slider was found";

    struct Case {
        const char* typed;
        int speed;
    };
    // 509999 is cut to 500, 3 and -40 are raised to 10, and 250 lies within the range and is kept.
    for (const Case& c : {Case{"509999", 500}, Case{"3", 10}, Case{"-40", 10}, Case{"250", 250}}) {
        // None of the expected results is 100, so a value that was typed but not taken over would
        // fail.
        g_speed_percent = 100;
        io.MousePos = at;
        frame();
        // Pressing and releasing happen in separate frames because the library sees a click as a
        // change from one frame to the next. Ctrl must be down in the frame of the press, or the
        // slider would jump to the mouse instead of opening its text field.
        io.KeyCtrl = true;
        io.MouseDown[0] = true;
        frame();
        io.KeyCtrl = false;
        io.MouseDown[0] = false;
        frame();
        ASSERT_EQ(ImGui::GetCurrentContext()->TempInputId, id) << "Ctrl+click opens the text field";
        for (const char* ch = c.typed; *ch; ++ch) io.AddInputCharacter(static_cast<unsigned char>(*ch));
        frame();
        io.KeysDown[kEnterKey] = true;
        frame();
        // Enter is released for a whole frame, so that the next row produces a new key press and
        // not a held key.
        io.KeysDown[kEnterKey] = false;
        frame();
        EXPECT_EQ(g_speed_percent, c.speed) << c.typed;
    }
    g_speed_percent = 100;
}

TEST_F(DrawnText, BindingRowsNarrowAndWide) {
    g_show_menu = true;
    // Wide: both slots on the action's line; narrow: each slot on its own.
    std::string text = frame();
    EXPECT_TRUE(has(text, "\nGame Boy A [ Z ] [ Clear ] [ J ] [ Clear ]\n")) << text;
    // Only the width changes. The height stays large, so the rows are still drawn and logged
    // without clipping.
    ImGui::GetIO().DisplaySize.x = 600.0f;
    text = frame();
    EXPECT_TRUE(has(text, "\nGame Boy A\n[ Z ] [ Clear ]\n[ J ] [ Clear ]\n")) << text;
}

TEST_F(DrawnText, OverlayTimingLinesAfterTheFirstPacingCall) {
    g_show_overlay = true;
    std::vector<std::string> windows;
    std::string text = frame(&windows);
    EXPECT_EQ(windows, std::vector<std::string>{"Overlay"});
    for (const char* part : {"FPS: ", "Press ESC for Menu", "Use F1 or a shortcut binding for Overlay",
                             "Viewport: 800 x 720 (Pixel Perfect)"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    EXPECT_FALSE(has(text, "Render: "));
    EXPECT_FALSE(has(text, "AudioBuf"));

    // The reset in TearDown clears the frame count but not these totals, so the test saves them
    // and puts them back itself.
    const uint32_t frames = g_timing_frame_count;
    const double render = g_timing_render_total, vsync = g_timing_vsync_total;
    // The overlay shows averages: 10.0 ms over 4 frames is 2.5 ms for rendering, and 50.0 ms over
    // 4 is 12.5 ms for V-Sync.
    g_timing_frame_count = 4;
    g_timing_render_total = 10.0;
    g_timing_vsync_total = 50.0;
    g_smooth_lcd_transitions = false;
    Machine machine;
    g_registered_ctx = machine.ctx;
    machine.ctx->interpreter_entries = 2;
    machine.ctx->dispatch_fallbacks = 6;
    machine.ctx->frame_fallbacks = 1;
    text = frame();
    for (const char* part : {"Render: 2.5ms, VSync: 12.5ms", "Upload: ", "AudioBuf: 0/16384, Underruns:0",
                             "Smooth Slow Frames: Off", "Audio: ", "Drop Rate: ", "Interp: frame 1 total 6 entries 2"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    g_timing_frame_count = frames;
    g_timing_render_total = render;
    g_timing_vsync_total = vsync;
}

// The real present path in a dummy-driver window: the menu is drawn between
// the frame's NewFrame and Render, and "Quit" ends the next poll.
// Sets an environment variable for one scope and puts the old value back.
struct ScopedEnv {
    std::string name, old;
    // Keeps an unset variable apart from one set to an empty text. The destructor removes the
    // first and restores the second.
    bool had;
    ScopedEnv(const char* n, const char* value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        old = v ? v : "";
        setenv(n, value, 1);
    }
    ~ScopedEnv() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST_F(Menu, DrawnInsideAPresentAndQuitEndsTheRun) {
    // SDL chooses its drivers when it starts, so both variables must be set before the front end
    // is. They are restored at the end of the test, after the shutdown.
    ScopedEnv video("SDL_VIDEODRIVER", "dummy"), audio("SDL_AUDIODRIVER", "dummy");
    std::string err;
    ASSERT_TRUE(start_windowed_front_end(err)) << err;
    std::vector<uint32_t> frame(kScreenPixels, 0xFF808080u);
    g_show_menu = true;
    g_show_overlay = true;
    gb_platform_render_frame(frame.data());
    ImGuiWindow* menu = ImGui::FindWindowByName("Tessaline");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->Active);
    // The library creates a window at its first Begin, so a null result shows that the overlay was
    // not drawn at all, although its flag is set.
    EXPECT_EQ(ImGui::FindWindowByName("Overlay"), nullptr);
    g_show_menu = false;
    gb_platform_render_frame(frame.data());
    ASSERT_NE(ImGui::FindWindowByName("Overlay"), nullptr);
    EXPECT_TRUE(ImGui::FindWindowByName("Overlay")->Active);
    // The pointer from the first frame is still good, since the library keeps a window after it
    // stops being drawn and only marks it inactive.
    EXPECT_FALSE(menu->Active);

    // Events left over from opening the window are dropped, so that the first poll succeeds and
    // the false result of the second comes from menu_quit alone.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_TRUE(gb_platform_poll_events(nullptr));
    menu_quit();
    EXPECT_FALSE(gb_platform_poll_events(nullptr));
    EXPECT_EQ(gb_platform_get_exit_action(), 0);

    // Reset Display with a window: the preset size, centred, and V-Sync off.
    SDL_SetWindowSize(g_window, 500, 400);
    // Scale 3 and a window of 500 x 400 both differ from the preset. The reset goes back to scale
    // 5, and 160 x 5 by 144 x 5 gives the 800 x 720 checked below.
    g_scale = 3;
    menu_reset_display();
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(g_game_viewport.w, 800);
    // The window has to be closed before other tests run, since ResetDisplayWithoutAWindow
    // requires that there is none.
    gb_platform_shutdown();
}

}  // namespace
