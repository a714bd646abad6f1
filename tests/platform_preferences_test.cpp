// The runtime preferences file: where it lives, the lines a save writes, what
// a read takes from good, bad and hostile lines, and a failing save.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"
#include "support/process_runner.h"
#include "support/test_cartridge.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test starts without a file and leaves none behind.
class Preferences : public testing::Test {
protected:
    void SetUp() override {
        path_ = runtime_preferences_path();
        ASSERT_FALSE(path_.empty());
        std::error_code ec;
        fs::remove_all(path_, ec);
        load_runtime_preferences();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(path_, ec);
        load_runtime_preferences();
    }
    void load_text(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());  // a save would have made it
        ASSERT_TRUE(write_file(path_, std::vector<uint8_t>(text.begin(), text.end())));
        load_runtime_preferences();
    }
    std::string path_;
};

TEST_F(Preferences, PathIsInTheProcessPreferenceDirectory) {
    // The suite points XDG_DATA_HOME at a private directory, which SDL uses.
    const char* home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(path_, (fs::path(home) / "tessaline" / "runtime" / "runtime_prefs.ini").lexically_normal().string());
}

TEST_F(Preferences, OnlyASaveLeavesThePreferenceDirectory) {
    // A fresh data home: reading (and naming the path) leaves it as empty
    // as it was; the first save makes the directory and the file.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    const std::string home = make_temp_dir("prefs-home");
    ASSERT_FALSE(home.empty());
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    load_runtime_preferences();
    const std::string path = runtime_preferences_path();
    EXPECT_EQ(path, (fs::path(home) / "data" / "tessaline" / "runtime" / "runtime_prefs.ini").string());
    EXPECT_TRUE(fs::is_empty(home)) << "nothing made under " << home;
    save_runtime_preferences();
    EXPECT_TRUE(fs::is_regular_file(path));
    load_runtime_preferences();  // an existing directory stays, of course
    EXPECT_TRUE(fs::is_regular_file(path));
    // Reading keeps a directory that was already there, even an empty one.
    fs::remove(path);
    load_runtime_preferences();
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(PreferencesRun, HeadlessRunLeavesNoPreferenceDirectory) {
    const std::string home = make_temp_dir("prefs-run");
    const std::string cwd = make_temp_dir("prefs-cwd");
    const std::string carts = make_temp_dir("prefs-cart");
    ASSERT_FALSE(home.empty() || cwd.empty() || carts.empty());
    const std::string rom = carts + "/loop.gb";
    ASSERT_TRUE(write_file(rom, make_test_cartridge(0, {0x18, 0xFE})));  // JR -2
    const ProcessResult r = run_process(GB_INTERP_EXE, {"--rom", rom, "--headless", "--limit-frames", "2"},
                                        ProcessEnv{{{"XDG_DATA_HOME", home}}, {}}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(home)) << "an empty preference directory was left";
    EXPECT_TRUE(fs::is_empty(cwd));
}

TEST_F(Preferences, ReadingResetsToDefaultsAndNeverWrites) {
    g_audio_output_enabled = false;
    g_audio_muted = true;
    g_audio_latency_ms = 33;
    g_audio_volume_percent = 7;
    g_audio_target_device_name = "Speakers";
    g_savestate_slot = 4;
    g_savestate_status = "Save slot 5 succeeded";
    g_max_speed_mode = true;
    load_runtime_preferences();  // no file
    EXPECT_TRUE(g_audio_output_enabled);
    EXPECT_FALSE(g_audio_muted);
    EXPECT_EQ(g_audio_latency_ms, 80u);
    EXPECT_EQ(g_audio_volume_percent, 100u);
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_EQ(g_savestate_status, "");
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_FALSE(fs::exists(path_));

    // A bad file is left as it is.
    load_text("audio.volume_percent=banana\n");
    EXPECT_EQ(read_file_text(path_), "audio.volume_percent=banana\n");
}

TEST_F(Preferences, SavedFileLayoutAndRoundTrip) {
    g_audio_output_enabled = false;
    g_audio_muted = true;
    g_audio_latency_ms = 145;
    g_audio_volume_percent = 0;
    g_audio_target_device_name = "USB Audio = Rear";
    g_savestate_slot = 9;
    g_keyboard_bindings[7][1] = {GBInputBindingType::key, 43};
    g_keyboard_bindings[0][0] = {GBInputBindingType::none, 0};
    g_controller_bindings[4][0] = {GBInputBindingType::axis_negative, 3};
    g_controller_bindings[17][1] = {GBInputBindingType::axis_positive, 5};
    g_controller_bindings[16][1] = {GBInputBindingType::button, 8};
    GBInputBinding keyboard[kInputActionCount][kBindingSlots], controller[kInputActionCount][kBindingSlots];
    std::memcpy(keyboard, g_keyboard_bindings, sizeof keyboard);
    std::memcpy(controller, g_controller_bindings, sizeof controller);
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_containing(fs::path(path_).parent_path().string(), ".tmp"), std::vector<std::string>{});

    const std::string text = read_file_text(path_);
    EXPECT_EQ(text, runtime_preferences_text());
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 78u);
    EXPECT_EQ(lines[0], "audio.enabled=0");
    EXPECT_EQ(lines[1], "audio.muted=1");
    EXPECT_EQ(lines[2], "audio.latency_ms=145");
    EXPECT_EQ(lines[3], "audio.volume_percent=0");
    EXPECT_EQ(lines[4], "audio.device_name=USB Audio = Rear");
    EXPECT_EQ(lines[5], "savestate.slot=9");
    EXPECT_EQ(lines[6], "keyboard.right.0=none");
    EXPECT_EQ(lines[7], "keyboard.right.1=key:7");
    EXPECT_EQ(lines[21], "keyboard.start.1=key:43");
    EXPECT_EQ(lines[41], "keyboard.toggle_port_ui.1=none");
    EXPECT_EQ(lines[42], "controller.right.0=button:14");
    EXPECT_EQ(lines[43], "controller.right.1=axis:0:+");
    EXPECT_EQ(lines[45], "controller.left.1=axis:0:-");
    EXPECT_EQ(lines[50], "controller.a.0=axis:3:-");
    EXPECT_EQ(lines[75], "controller.toggle_menu.1=button:8");
    EXPECT_EQ(lines[76], "controller.toggle_port_ui.0=button:8");
    EXPECT_EQ(lines[77], "controller.toggle_port_ui.1=axis:5:+");

    load_runtime_preferences();
    EXPECT_FALSE(g_audio_output_enabled);
    EXPECT_TRUE(g_audio_muted);
    EXPECT_EQ(g_audio_latency_ms, 145u);
    EXPECT_EQ(g_audio_volume_percent, 0u);
    EXPECT_EQ(g_audio_target_device_name, "USB Audio = Rear");
    EXPECT_EQ(g_savestate_slot, 9);
    // The game panel's lines are there, so the menu keeps right stick click.
    EXPECT_EQ(std::memcmp(keyboard, g_keyboard_bindings, sizeof keyboard), 0);
    EXPECT_EQ(std::memcmp(controller, g_controller_bindings, sizeof controller), 0);
    // The same settings write the same file.
    EXPECT_EQ(runtime_preferences_text(), text);

    // Blanks around a device name are the one thing a read does not keep.
    g_audio_target_device_name = "  Headset\t";
    save_runtime_preferences();
    load_runtime_preferences();
    EXPECT_EQ(g_audio_target_device_name, "Headset");
}

struct AudioCase {
    const char* text;
    bool enabled, muted;
    uint32_t latency, volume;
    const char* device;
    int slot;
};

TEST_F(Preferences, AudioAndSlotLines) {
    const AudioCase cases[] = {
        {"audio.enabled=false\n", true, false, 80, 100, "", 0},
        {"audio.enabled=0\n", false, false, 80, 100, "", 0},
        {"  audio.enabled \t=  0 \r\n", false, false, 80, 100, "", 0},
        {"audio.enabled=\n", true, false, 80, 100, "", 0},
        {"audio.muted=1\n", true, true, 80, 100, "", 0},
        {"audio.muted=yes\naudio.muted=0\n", true, false, 80, 100, "", 0},  // later lines win
        {"audio.volume_percent=350\n", true, false, 80, 200, "", 0},
        {"audio.volume_percent=-5\n", true, false, 80, 100, "", 0},
        {"audio.volume_percent=0\n", true, false, 80, 0, "", 0},
        {"audio.latency_ms=0\n", true, false, 80, 100, "", 0},
        {"audio.latency_ms=5000\n", true, false, 5000, 100, "", 0},
        {"audio.latency_ms=-20\n", true, false, 80, 100, "", 0},
        {"audio.latency_ms=99999999999999\n", true, false, UINT32_MAX, 100, "", 0},
        {"audio.device_name=Speakers=Front\n", true, false, 80, 100, "Speakers=Front", 0},
        {"audio.device_name=Headset\naudio.device_name=\n", true, false, 80, 100, "", 0},
        {"savestate.slot=10\n", true, false, 80, 100, "", 0},
        {"savestate.slot=-1\n", true, false, 80, 100, "", 0},
        {"savestate.slot=7\n", true, false, 80, 100, "", 7},
        {"savestate.slot=3x\n", true, false, 80, 100, "", 3},
        // Comments, lines without '=', empty keys, unknown keys and keys that
        // differ in case or spacing inside are skipped one by one.
        {"# audio.muted=1\naudio.muted\n=1\nAudio.Muted=1\naudio . muted=1\nvideo.scale=3\n"
         "savestate.slot=2\n",
         true, false, 80, 100, "", 2},
    };
    for (const AudioCase& c : cases) {
        load_text(c.text);
        EXPECT_EQ(g_audio_output_enabled, c.enabled) << c.text;
        EXPECT_EQ(g_audio_muted, c.muted) << c.text;
        EXPECT_EQ(g_audio_latency_ms, c.latency) << c.text;
        EXPECT_EQ(g_audio_volume_percent, c.volume) << c.text;
        EXPECT_EQ(g_audio_target_device_name, c.device) << c.text;
        EXPECT_EQ(g_savestate_slot, c.slot) << c.text;
    }
}

TEST_F(Preferences, HostileFilesNeverBreakTheReader) {
    // Lines are read whole, however long: the tail of a long line is never
    // a line of its own, and a long device name arrives intact.
    load_text(std::string(255, 'x') + "audio.muted=1\n");
    EXPECT_FALSE(g_audio_muted);
    load_text("audio.device_name=" + std::string(237, 'D') + "savestate.slot=5\n");
    EXPECT_EQ(g_audio_target_device_name, std::string(237, 'D') + "savestate.slot=5");
    EXPECT_EQ(g_savestate_slot, 0);
    load_text("audio.device_name=" + std::string(100000, 'D') + "\naudio.volume_percent=7\n");
    EXPECT_EQ(g_audio_target_device_name, std::string(100000, 'D'));
    EXPECT_EQ(g_audio_volume_percent, 7u);

    // Binary bytes, NULs, no final newline, a huge file of one line: the
    // usable lines around them still apply.
    std::string junk = "savestate.slot=5\n";
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 37);
    junk += "\naudio.volume_percent=150\n";
    junk += std::string(1 << 20, '=');
    junk += "\naudio.latency_ms=120";
    load_text(junk);
    EXPECT_EQ(g_savestate_slot, 5);
    EXPECT_EQ(g_audio_volume_percent, 150u);
    EXPECT_EQ(g_audio_latency_ms, 120u);

    // A device in the file's place is not read (it would never end).
    fs::remove(path_);
    fs::create_symlink("/dev/zero", path_);
    load_runtime_preferences();
    EXPECT_EQ(g_savestate_slot, 0);
    fs::remove(path_);
    fs::create_symlink("runtime_prefs_target.ini", path_);  // a link to a file is followed
    const std::string target = (fs::path(path_).parent_path() / "runtime_prefs_target.ini").string();
    ASSERT_TRUE(write_file(target, {'s', 'a', 'v', 'e', 's', 't', 'a', 't', 'e', '.', 's', 'l', 'o', 't', '=', '4'}));
    load_runtime_preferences();
    EXPECT_EQ(g_savestate_slot, 4);
    fs::remove(target);

    // An unreadable path (a directory) gives the defaults, silently.
    fs::remove(path_);
    fs::create_directories(path_);
    testing::internal::CaptureStderr();
    load_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_savestate_slot, 0);
}

TEST_F(Preferences, FailedSaveReportsAndKeepsThePreviousFile) {
    g_savestate_slot = 3;
    save_runtime_preferences();
    const std::string before = read_file_text(path_);
    ASSERT_NE(before.find("savestate.slot=3\n"), std::string::npos);

    // The disk fills up while the stage is written: the old file stays whole.
    g_savestate_slot = 6;
    const ProcessResult r = run_in_child(
        [] {
            limit_file_size(256);
            save_runtime_preferences();
            return g_savestate_slot == 6 ? 0 : 1;  // the setting stays in memory
        },
        20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[SDL] Failed to save runtime prefs to " + path_ + "\n");
    EXPECT_EQ(read_file_text(path_), before);
    EXPECT_EQ(names_containing(fs::path(path_).parent_path().string(), ".tmp"), std::vector<std::string>{});

    // The target cannot be replaced (a directory stands there).
    fs::remove(path_);
    fs::create_directories(path_);
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Failed to save runtime prefs to " + path_ + "\n");
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(names_containing(fs::path(path_).parent_path().string(), ".tmp"), std::vector<std::string>{});
}

struct BindingCase {
    const char* text;
    bool keyboard;
    int action, slot;
    GBInputBindingType type;
    int code;
};

TEST_F(Preferences, BindingLines) {
    using T = GBInputBindingType;
    // Each line against the slot it names; defaults: keyboard start.1 none,
    // start.0 key 40, a.0 key 29; controller a.0 button 1, b.1 button 9.
    const BindingCase cases[] = {
        {"keyboard.start.1=key:43\n", true, 7, 1, T::key, 43},
        {"keyboard.start.1=button:3\n", true, 7, 1, T::none, 0},  // not a keyboard value
        {"keyboard.start.2=key:43\n", true, 7, 1, T::none, 0},    // no slot 2
        {"keyboard.Start.0=key:41\n", true, 7, 0, T::key, 40},    // names are case-sensitive
        {"keyboard.start.0=none\n", true, 7, 0, T::none, 0},
        {"keyboard.start.0=key:0\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=key:512\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=key:511\n", true, 7, 0, T::key, 511},
        {"keyboard.start.0=key:65540\n", true, 7, 0, T::key, 40},  // the whole number counts
        {"keyboard.start.0=key:-65532\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=key:4294967300\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=key:-1\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=key:\n", true, 7, 0, T::key, 40},
        {"keyboard.start.0=None\n", true, 7, 0, T::key, 40},
        {"keyboard.a.b.0=key:4\n", true, 4, 0, T::key, 29},       // splits at the last dot
        {"keyboard.a=key:4\n", true, 4, 0, T::key, 29},           // no slot part
        {"keyboard.unknown.0=key:4\n", true, 4, 0, T::key, 29},
        {"  keyboard.a.0  =  key:4  \n", true, 4, 0, T::key, 4},
        {"# keyboard.a.0=key:4\n", true, 4, 0, T::key, 29},
        {"controller.a.0=axis:5:+\n", false, 4, 0, T::axis_positive, 5},
        {"controller.a.0=axis:1:down\n", false, 4, 0, T::axis_negative, 1},
        {"controller.a.0=axis:1\n", false, 4, 0, T::none, 0},
        {"controller.a.0=axis:\n", false, 4, 0, T::none, 0},
        {"controller.a.0=axis:::2:::+:\n", false, 4, 0, T::axis_positive, 2},
        {"controller.a.0=axis:7:+\n", false, 4, 0, T::button, 1},
        {"controller.a.0=button:20\n", false, 4, 0, T::button, 20},
        {"controller.a.0=button:21\n", false, 4, 0, T::button, 1},
        {"controller.a.0=button:65536\n", false, 4, 0, T::button, 1},
        {"controller.a.0=button:-65536\n", false, 4, 0, T::button, 1},
        {"controller.a.0=axis:65537:+\n", false, 4, 0, T::button, 1},
        {"controller.a.0=axis:-65535:+\n", false, 4, 0, T::button, 1},
        {"controller.a.0=key:4\n", false, 4, 0, T::button, 1},
        {"controller.b.1=none\n", false, 5, 1, T::none, 0},
        {"controller.toggle_port_ui.1=button:0\n", false, 17, 1, T::button, 0},
        // Older files: the menu's second slot on right stick click goes back
        // to the game panel, unless a game-panel controller line is present.
        {"controller.toggle_menu.1=button:8\n", false, 16, 1, T::none, 0},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:8\n", false, 16, 1, T::button, 8},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=none\n", false, 16, 1, T::button, 8},
        {"controller.toggle_menu.1=button:7\n", false, 16, 1, T::button, 7},
    };
    for (const BindingCase& c : cases) {
        load_text(c.text);
        const GBInputBinding& b = (c.keyboard ? g_keyboard_bindings : g_controller_bindings)[c.action][c.slot];
        EXPECT_EQ(b.type, c.type) << c.text;
        EXPECT_EQ(b.code, c.code) << c.text;
    }
    // Empty parts of an axis value are skipped however many there are.
    load_text("controller.a.0=axis:3" + std::string(300, ':') + "+\n");
    EXPECT_EQ(g_controller_bindings[4][0].type, T::axis_positive);
    EXPECT_EQ(g_controller_bindings[4][0].code, 3);
}

TEST(PreferencesText, ActionKeyNamesAndBindingValues) {
    const char* const names[kInputActionCount] = {
        "right",      "left",       "up",    "down",  "a", "b", "select", "start", "fast_forward",
        "toggle_max_speed", "save_state", "load_state", "previous_state_slot", "next_state_slot",
        "toggle_overlay", "toggle_mute", "toggle_menu", "toggle_port_ui"};
    for (int i = 0; i < kInputActionCount; ++i) {
        EXPECT_STREQ(input_action_config_name(static_cast<GBInputAction>(i)), names[i]);
        GBInputAction parsed = GBInputAction::right;
        EXPECT_TRUE(parse_input_action_name(names[i], &parsed));
        EXPECT_EQ(static_cast<int>(parsed), i);
    }
    EXPECT_STREQ(input_action_config_name(static_cast<GBInputAction>(18)), "unknown");
    EXPECT_STREQ(input_action_config_name(static_cast<GBInputAction>(-1)), "unknown");
    for (const char* bad : {"", "Right", "unknown", "right ", "toggle"}) {
        EXPECT_FALSE(parse_input_action_name(bad, nullptr)) << bad;
    }

    using T = GBInputBindingType;
    struct Value {
        GBInputBinding binding;
        const char* text;
    };
    const Value values[] = {{{T::key, 229}, "key:229"},         {{T::button, 0}, "button:0"},
                            {{T::axis_positive, 5}, "axis:5:+"}, {{T::axis_negative, 0}, "axis:0:-"},
                            {{T::none, 0}, "none"},              {{static_cast<T>(9), 3}, "none"}};
    for (const Value& v : values) EXPECT_EQ(binding_to_config_value(v.binding), v.text);
}

TEST(PreferencesText, TrimAscii) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"", ""}, {" \t\r\n\v\f", ""}, {"  a b  ", "a b"}, {"x", "x"}, {"\tkey=\n", "key="}};
    for (const Case& c : cases) {
        std::string buffer = c.in;
        EXPECT_STREQ(trim_ascii(buffer.data()), c.out) << '"' << c.in << '"';
    }
}

}  // namespace
