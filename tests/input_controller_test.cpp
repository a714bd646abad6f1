// Game controllers with SDL's virtual joysticks: which device is opened (a
// keyboard posing as a controller is refused), the type names and label
// profiles, hot-plug and remap events, the release of held inputs when the
// controller goes away, and a controller button reaching the joypad through
// SDL's queue. Also the fullscreen key combination on a dummy-driver window.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv() runs, because the pointer from
    // getenv() may no longer be valid once the environment changes.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    // A variable that did not exist before is removed, not set to an empty string, since code that
    // reads it can tell the two apart.
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Holds just the pointer, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// An empty or null string on either side counts as not found. This differs from strstr(), which
// finds an empty needle in any string.
TEST(GameControllerNames, CaseInsensitiveContains) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    };
    const Case cases[] = {
        {"USB Keyboard", "keyboard", true}, {"KEYPAD 3000", "keypad", true}, {"My QWERTY pad", "qwerty", true},
        {"Pad", "pad", true},               {"Pad", "Pads", false},          {"xbox", "XBOX", true},
        {"", "a", false},                   {"a", "", false},                {nullptr, "a", false},
        {"a", nullptr, false},              {"Joy-Con (L)", "joy-con", true}, {"Joycon", "joy-con", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(string_contains_case_insensitive(c.haystack, c.needle), c.found)
            << (c.haystack ? c.haystack : "(null)") << " / " << (c.needle ? c.needle : "(null)");
}

// The list is indexed by SDL's enum value, so the order of the strings is checked. Values just
// outside it, -1 and 14, must give "Unknown" and not read past a table.
TEST(GameControllerNames, TypeNames) {
    const char* const names[] = {"Unknown",       "Xbox 360",      "Xbox One",    "PlayStation 3", "PlayStation 4",
                                 "Nintendo Switch Pro", "Virtual", "PlayStation 5", "Luna",        "Stadia",
                                 "NVIDIA Shield", "Joy-Con Left",  "Joy-Con Right", "Joy-Con Pair"};
    for (int t = 0; t < 14; ++t) EXPECT_STREQ(controller_type_name(static_cast<SDL_GameControllerType>(t)), names[t]);
    for (int t : {-1, 14, 99}) EXPECT_STREQ(controller_type_name(static_cast<SDL_GameControllerType>(t)), "Unknown");
}

// SDL's game-controller subsystem with virtual devices only.
class GameControllers : public ::testing::Test {
protected:
    // The subsystem has to be running before joysticks can be counted. The front-end's state is
    // set up last and recomputed, because the binding reset does not touch the joypad bytes.
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // Device indexes below are the virtual devices' own.
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "the host has a joystick connected; these tests need none";
        set_default_input_bindings();
        g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
        update_effective_joypad_state();
    }
    void TearDown() override {
        // The front-end lets go of its controller before the devices are detached, so it holds no
        // handle to a device that is going away.
        clear_controller_state();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        // Attaching and detaching queue device events of their own; left there, they would be
        // handled by the next test that polls.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        set_default_input_bindings();
        update_effective_joypad_state();
    }
    // The new device's index.
    static int attach(const char* name, Uint16 vendor = 0, Uint16 product = 0) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = name;
        d.vendor_id = vendor;
        d.product_id = product;
        return SDL_JoystickAttachVirtualEx(&d);
    }
    // Opens the first usable device and returns what it printed.
    static std::string open_first() {
        testing::internal::CaptureStderr();
        open_first_available_controller();
        return testing::internal::GetCapturedStderr();
    }
    // The meaning of the last argument depends on the event: SDL puts a device index in an added
    // event but an instance id in a removed or remapped one.
    static SDL_Event device_event(Uint32 type, Sint32 which) {
        SDL_Event e{};
        e.type = type;
        e.cdevice.type = type;
        e.cdevice.which = which;
        return e;
    }
};

// A known type fixes the label profile, and the name is consulted for a virtual device. "DualSense
// Pad" shows this order: its ids give type 5 and so profile 3, although the same word in a virtual
// device's name gives profile 2.
TEST_F(GameControllers, ProfileFromTypeOrName) {
    struct Case {
        const char* name;
        Uint16 vendor, product;
        int type;
        int profile;
        const char* shown;
    };
    // Type 6 is SDL's virtual type. "Shield for Switch" holds words from two profiles and gets 1,
    // so the order of the name checks matters. An empty name is shown as "Controller".
    const Case cases[] = {
        {"Pad X", 0x045e, 0x028e, 1, 1, "Pad X"},                    // Xbox 360 by its ids
        {"DualSense Pad", 0x057e, 0x2009, 5, 3, "DualSense Pad"},    // the type decides before the name
        {"Virtual DualSense", 0, 0, 6, 2, "Virtual DualSense"},      // virtual: the name decides
        {"Plain Pad", 0, 0, 6, 0, "Plain Pad"},
        {"NINTENDO style", 0, 0, 6, 3, "NINTENDO style"},
        {"Shield for Switch", 0, 0, 6, 1, "Shield for Switch"},      // profile-1 keywords come first
        {"ps4 clone", 0, 0, 6, 2, "ps4 clone"},
        {"Retroid Pocket", 0, 0, 6, 1, "Retroid Pocket"},
        {"", 0, 0, 6, 0, "Controller"},
    };
    for (const Case& c : cases) {
        // Index 0 is expected in every row because the loop detaches its device at the end; a
        // device left behind would push the next one to index 1.
        ASSERT_EQ(attach(c.name, c.vendor, c.product), 0) << SDL_GetError();
        const std::string err = open_first();
        ASSERT_NE(g_controller, nullptr) << c.name;
        EXPECT_EQ(g_controller_type, c.type) << c.name;
        EXPECT_EQ(g_controller_label_profile, c.profile) << c.name;
        EXPECT_EQ(g_controller_name, c.shown) << c.name;
        EXPECT_EQ(err, std::string("[SDL] Controller: ") + c.shown + " [" +
                           controller_type_name(static_cast<SDL_GameControllerType>(c.type)) + "]\n");
        // Instance ids start at 0, so 0 is a valid id and -1 stands for no controller.
        EXPECT_GE(active_controller_instance_id(), 0);
        // Clearing must reset the handle, type, profile and name together, or the labels of a
        // controller that is gone would stay on show.
        clear_controller_state();
        EXPECT_EQ(g_controller, nullptr);
        EXPECT_EQ(g_controller_type, 0);
        EXPECT_EQ(g_controller_label_profile, 0);
        EXPECT_EQ(g_controller_name, "");
        EXPECT_EQ(active_controller_instance_id(), -1);
        SDL_JoystickDetachVirtual(0);
    }
    // Refreshing without a controller prints nothing and forgets the profile.
    testing::internal::CaptureStderr();
    refresh_controller_profile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The two refused names use different words and mixed case, and they sit before the real pads, so
// opening has to go past them to index 2.
TEST_F(GameControllers, KeyboardsPosingAsControllersAreSkipped) {
    attach("USB KeyBoard");
    attach("qwerty thing");
    attach("Real Pad");
    attach("Second Pad");
    open_first();
    EXPECT_EQ(g_controller_name, "Real Pad");
    // Another device is not opened while one is.
    EXPECT_FALSE(open_controller_index(-1));
    EXPECT_FALSE(open_controller_index(4));
    EXPECT_FALSE(open_controller_index(0)) << "refused by its name";
    // A second call while a controller is open must not move on to "Second Pad".
    open_first_available_controller();
    EXPECT_EQ(g_controller_name, "Real Pad");
}

// Follows one controller from plugging in to removal while a second one waits, so the steps depend
// on each other and cannot be reordered.
TEST_F(GameControllers, HotPlugAndRemapEvents) {
    // Added while none is open: opened.
    const int first = attach("First Pad");
    testing::internal::CaptureStderr();
    SDL_Event e = device_event(SDL_CONTROLLERDEVICEADDED, first);
    EXPECT_TRUE(handle_runtime_event(&e, nullptr));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_controller_name, "First Pad");
    // The id is kept because it stays with the device, while indexes shift as soon as a device is
    // detached.
    const int32_t id = active_controller_instance_id();
    // Added while one is open: ignored.
    const int second = attach("Second Pad");
    e = device_event(SDL_CONTROLLERDEVICEADDED, second);
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(g_controller_name, "First Pad");
    // A remap of the open one prints its line again; another's is ignored.
    testing::internal::CaptureStderr();
    // An id 100 higher belongs to neither attached device and so stands for a foreign one. Both
    // remaps are sent under one capture, and the single line expected shows that the first was
    // ignored.
    e = device_event(SDL_CONTROLLERDEVICEREMAPPED, id + 100);
    handle_runtime_event(&e, nullptr);
    e = device_event(SDL_CONTROLLERDEVICEREMAPPED, id);
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Controller: First Pad [Virtual]\n");

    // Holding its A while it goes away releases A at once; the other device
    // still connected is opened.
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = id;
    e.cbutton.button = SDL_CONTROLLER_BUTTON_B;  // the game's A
    handle_runtime_event(&e, nullptr);
    e = SDL_Event{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
    // 30000 is beyond the press threshold of 16000, so the left stick holds Right through its axis
    // slot.
    e.caxis.value = 30000;
    handle_runtime_event(&e, nullptr);
    // Just the axis number changes; the value 30000 is still in the event, so the trigger counts
    // as pressed as well.
    e.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;  // fast forward
    handle_runtime_event(&e, nullptr);
    // These checks make sure that A, Right and fast forward really are held; otherwise their
    // release below would prove nothing.
    ASSERT_EQ(g_joypad_buttons, 0xFE);
    ASSERT_EQ(g_joypad_dpad, 0xFE);
    ASSERT_TRUE(g_fast_forward_active);
    e = device_event(SDL_CONTROLLERDEVICEREMOVED, id + 100);
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(g_joypad_buttons, 0xFE) << "another device's removal changes nothing";
    // The device is detached before the removal event is handled, so the search for a replacement
    // cannot find it again and arrives at "Second Pad".
    SDL_JoystickDetachVirtual(first);
    testing::internal::CaptureStderr();
    e = device_event(SDL_CONTROLLERDEVICEREMOVED, id);
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Controller: Second Pad [Virtual]\n");
    // No release event was sent for the button, the stick or the trigger. The removal itself has
    // to let go of them, because a device that is gone cannot send any.
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_FALSE(g_fast_forward_active) << "the shortcuts are evaluated again at once";
    EXPECT_EQ(g_controller_axis_values[0], 0);
    EXPECT_NE(active_controller_instance_id(), id);
}

// Unlike the other tests, no event is built by hand: the virtual device changes state and SDL
// produces the events itself.
TEST_F(GameControllers, ButtonReachesTheJoypadThroughTheQueue) {
    ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    ASSERT_EQ(attach("Queue Pad"), 0);
    open_first();
    ASSERT_NE(g_controller, nullptr);
    // Drops the events left from attaching the device, so the poll sees just the inputs set below.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    // Setting a virtual button or axis stores the new state; SDL turns it into an event at its
    // next joystick update, which the poll triggers.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 1), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768), 0);
    EXPECT_TRUE(gb_platform_poll_events(nullptr));
    // Up is bit 2 and left is bit 1, so 0xFF loses 4 and 2 and becomes 0xF9.
    EXPECT_EQ(g_joypad_dpad, 0xF9);  // up and left
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 0), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 0), 0);
    EXPECT_TRUE(gb_platform_poll_events(nullptr));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

// The fullscreen combination needs a window: the dummy driver gives one.
TEST(InputWindow, AltReturnTogglesFullscreenAndPressesNothing) {
    ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    testing::internal::CaptureStderr();
    const bool ok = gb_platform_init(1);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    GBContext ctx{};
    // Covers FF00 to FF7F and, at index 0x80, the interrupt enable byte. FF00 is 0, which selects
    // both joypad groups.
    uint8_t io[129] = {};
    ctx.io = io;
    struct Step {
        SDL_Keymod mod;
        bool repeat;
        bool fullscreen;
        uint8_t buttons;
    };
    // The rows build on each other, because fullscreen carries over. The first turns it on, the
    // repeat leaves it on, plain Return presses Start (bit 3, so 0xF7) without touching it, and
    // the right Alt key turns it off.
    const Step steps[] = {
        {KMOD_LALT, false, true, 0xFF},
        {KMOD_LALT, true, true, 0xFF},  // its repeats press nothing either
        {KMOD_NONE, false, true, 0xF7},
        {KMOD_RALT, false, false, 0xFF},
    };
    for (const Step& s : steps) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.type = SDL_KEYDOWN;
        e.key.repeat = s.repeat;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.mod = static_cast<Uint16>(s.mod);
        handle_runtime_event(&e, &ctx);
        EXPECT_EQ(g_fullscreen, s.fullscreen) << s.mod << " " << s.repeat;
        EXPECT_EQ(g_joypad_buttons, s.buttons) << s.mod << " " << s.repeat;
        // The key is released after each step, without Alt, so that Start does not stay held and
        // the next row begins from an idle keyboard.
        e.type = e.key.type = SDL_KEYUP;
        e.key.repeat = 0;
        e.key.keysym.mod = KMOD_NONE;
        handle_runtime_event(&e, &ctx);
    }
    gb_platform_shutdown();
}

}  // namespace
