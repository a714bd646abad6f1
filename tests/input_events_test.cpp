// Event handling with synthetic SDL events: keys and controller inputs
// reaching the joypad bytes, the joypad interrupt, the hard-wired keys, the
// binding capture, the shortcuts and their press edges, the port panel's
// forwarding, the poll's order, and keys moving the demo cartridge's object.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include "../platform/input_script.h"
#include "../platform/platform_internal.h"
#include "memory_bus.h"
#include "port_module.h"
#include "support/image_machine.h"
#include "support/process_runner.h"

namespace {

using T = GBInputBindingType;
using A = GBInputAction;

// Fills in the fields by hand as SDL would. A held key's repeat is another key-down with the
// repeat mark set, not an event type of its own, so the handler has to look at that mark.
SDL_Event key(Uint32 type, SDL_Scancode scancode, bool repeat = false, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event down(SDL_Scancode s) { return key(SDL_KEYDOWN, s); }
SDL_Event up(SDL_Scancode s) { return key(SDL_KEYUP, s); }
SDL_Event repeat(SDL_Scancode s) { return key(SDL_KEYDOWN, s, true); }

// The pressed state follows from the event type, so the two cannot disagree. The device id is left
// at 0.
SDL_Event pad_button(Uint32 type, uint8_t button) {
    SDL_Event e{};
    e.type = type;
    e.cbutton.type = type;
    e.cbutton.button = button;
    e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}
SDL_Event pad_down(uint8_t b) { return pad_button(SDL_CONTROLLERBUTTONDOWN, b); }
SDL_Event pad_up(uint8_t b) { return pad_button(SDL_CONTROLLERBUTTONUP, b); }

// The value is the raw position from -32768 to 32767; whether it counts as a press is for the
// handler to decide.
SDL_Event pad_axis(uint8_t axis, int16_t value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = axis;
    e.caxis.value = value;
    return e;
}

// A port module that records the actions it is sent; the panel captures
// input when asked.
struct RecordingModule {
    std::vector<uint32_t> actions;
    static void input(void* user, const GBPortHost*, const GBPortInput* in) {
        static_cast<RecordingModule*>(user)->actions.push_back(in->action);
    }
    // Does nothing, but gives the module a log function to call in place of a null pointer.
    static void log(void*, int, const char*, const char*) {}
};

// The front-end's input state as a fresh start leaves it, and a context that
// is nothing but its I/O bytes (FF00 selects both groups).
class InputEvents : public ::testing::Test {
protected:
    // The context is zeroed and gets just the I/O array, so a test here can use what needs the
    // registers but not code that needs a loaded game.
    void SetUp() override {
        ctx_ = std::make_unique<GBContext>();
        ctx_->io = io_;
        // The select bits of FF00 are active low: with bits 4 and 5 both 0, the direction group
        // and the button group are selected together.
        io_[0x00] = 0xC0;
        reset();
    }
    // attach_module() allocates the module with calloc(), so it is given back with free() here.
    // The pointer is cleared so that nothing reaches the module through the context afterwards.
    void TearDown() override {
        if (ctx_->port_module) {
            std::free(ctx_->port_module);
            ctx_->port_module = nullptr;
        }
        reset();
    }
    // Puts back the front-end's globals, with the joypad bytes recomputed last from the cleared
    // flags. It does not touch the context, its I/O bytes or the recording module, so tests that
    // loop over cases set those themselves.
    static void reset() {
        set_default_input_bindings();
        gb_platform_set_input_script(nullptr);
        g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
        g_binding_capture_active = false;
        g_binding_capture_device = GBBindingCaptureDevice::none;
        g_binding_capture_slot = 0;
        g_show_menu = g_show_overlay = false;
        g_max_speed_mode = false;
        g_speed_percent = 100;
        g_audio_muted = false;
        g_savestate_slot = 0;
        g_savestate_status.clear();
        update_effective_joypad_state();
    }
    // Passes on the handler's result, where false means that the run should end.
    bool send(const SDL_Event& e) { return handle_runtime_event(&e, ctx_.get()); }
    // Events sent from a reset state, and the joypad bytes they leave.
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        uint8_t dpad, buttons;
    };
    // The array size is a template parameter, so a test can pass its table without a count that
    // might go out of date.
    template <size_t N>
    void expect_joypad(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            reset();
            send_all(c.events);
            EXPECT_EQ(g_joypad_dpad, c.dpad) << c.name;
            EXPECT_EQ(g_joypad_buttons, c.buttons) << c.name;
        }
    }
    // A failed assertion inside this helper leaves the helper, not the test that called it; the
    // caller's own checks still run.
    void send_all(const std::vector<SDL_Event>& events) {
        for (const SDL_Event& e : events) ASSERT_TRUE(send(e));
    }
    // Builds just as much of a port module as the input path needs; calloc() leaves the rest zero.
    // The descriptor is a member of the fixture because the module keeps a pointer to it. Call
    // this once per test, since TearDown() frees one module.
    void attach_module(bool captures) {
        auto* m = static_cast<GBPortModule*>(std::calloc(1, sizeof(GBPortModule)));
        descriptor_ = GBPortExtension{"recorder", &module_, nullptr, &RecordingModule::input};
        m->descriptor = &descriptor_;
        m->log = &RecordingModule::log;
        m->status.captures_input = captures ? 1 : 0;
        ctx_->port_module = m;
    }
    std::unique_ptr<GBContext> ctx_;
    uint8_t io_[129] = {};
    RecordingModule module_;
    GBPortExtension descriptor_{};
};

// An action is held while at least one of its slots is. With the arrow and D both down, releasing
// the arrow clears slot 0 but slot 1 still holds Right, so the byte stays 0xFE.
TEST_F(InputEvents, KeysHoldTheirActionsUntilEveryBoundKeyIsReleased) {
    // Pressed bits are 0. Right, left, up and down are bits 0 to 3 of the first byte; A, B, select
    // and start are bits 0 to 3 of the second. J, K and Right Shift thus clear bits 0, 1 and 2 and
    // give 0xF8.
    const Case cases[] = {
        {"right arrow", {down(SDL_SCANCODE_RIGHT)}, 0xFE, 0xFF},
        {"released", {down(SDL_SCANCODE_RIGHT), up(SDL_SCANCODE_RIGHT)}, 0xFF, 0xFF},
        {"arrow and D held, one released",
         {down(SDL_SCANCODE_RIGHT), down(SDL_SCANCODE_D), up(SDL_SCANCODE_RIGHT)}, 0xFE, 0xFF},
        {"arrow and D both released",
         {down(SDL_SCANCODE_D), down(SDL_SCANCODE_RIGHT), up(SDL_SCANCODE_D), up(SDL_SCANCODE_RIGHT)}, 0xFF, 0xFF},
        {"a repeat keeps the key down", {down(SDL_SCANCODE_UP), repeat(SDL_SCANCODE_UP)}, 0xFB, 0xFF},
        {"a repeat alone presses", {repeat(SDL_SCANCODE_S)}, 0xF7, 0xFF},
        {"W A S D", {down(SDL_SCANCODE_W), down(SDL_SCANCODE_A), down(SDL_SCANCODE_S), down(SDL_SCANCODE_D)},
         0xF0, 0xFF},
        {"Z X Backspace Return",
         {down(SDL_SCANCODE_Z), down(SDL_SCANCODE_X), down(SDL_SCANCODE_BACKSPACE), down(SDL_SCANCODE_RETURN)},
         0xFF, 0xF0},
        {"J K Right Shift", {down(SDL_SCANCODE_J), down(SDL_SCANCODE_K), down(SDL_SCANCODE_RSHIFT)}, 0xFF, 0xF8},
        {"keypad Enter is not bound", {down(SDL_SCANCODE_KP_ENTER)}, 0xFF, 0xFF},
        {"an unbound key", {down(SDL_SCANCODE_Q)}, 0xFF, 0xFF},
        {"a key-up alone", {up(SDL_SCANCODE_Z)}, 0xFF, 0xFF},
    };
    expect_joypad(cases);
    // One key bound to two actions presses both.
    reset();
    // Z is already slot 0 of A, so the handler must go through the whole table and not stop at its
    // first match. A clears bit 0 and start bit 3, which gives 0xF6.
    assign_binding_slot(GBBindingCaptureDevice::keyboard, A::start, 1, {T::key, SDL_SCANCODE_Z});
    send(down(SDL_SCANCODE_Z));
    EXPECT_EQ(g_joypad_buttons, 0xF6);
    send(up(SDL_SCANCODE_Z));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

// The interrupt stands for a selected line going from high to low. A press raises it if its group
// is selected in FF00 and the input was not already down through another key or the script.
TEST_F(InputEvents, JoypadInterruptNeedsASelectedGroupAndAFreshPress) {
    struct Case {
        const char* name;
        uint8_t joyp;
        std::vector<SDL_Event> before;  // sent with the interrupt flag cleared afterwards
        SDL_Event event;
        bool raised;
        uint8_t script_dpad = 0xFF;
    };
    // A 0 bit selects a group: 0x20 leaves bit 4 low and selects the directions, 0x10 leaves bit 5
    // low and selects the buttons, and 0x30 selects neither.
    const Case cases[] = {
        {"d-pad with both selected", 0xC0, {}, down(SDL_SCANCODE_LEFT), true},
        {"button with both selected", 0xC0, {}, down(SDL_SCANCODE_Z), true},
        {"neither group selected", 0x30, {}, down(SDL_SCANCODE_LEFT), false},
        {"neither group selected, button", 0x30, {}, down(SDL_SCANCODE_Z), false},
        {"d-pad selected, d-pad press", 0x20, {}, down(SDL_SCANCODE_LEFT), true},
        {"d-pad selected, button press", 0x20, {}, down(SDL_SCANCODE_Z), false},
        {"buttons selected, button press", 0x10, {}, down(SDL_SCANCODE_RETURN), true},
        {"buttons selected, d-pad press", 0x10, {}, down(SDL_SCANCODE_DOWN), false},
        {"a repeat never raises", 0xC0, {}, repeat(SDL_SCANCODE_LEFT), false},
        {"a release never raises", 0xC0, {down(SDL_SCANCODE_LEFT)}, up(SDL_SCANCODE_LEFT), false},
        {"already held by another key", 0xC0, {down(SDL_SCANCODE_LEFT)}, down(SDL_SCANCODE_A), false},
        {"already pressed by the script", 0xC0, {}, down(SDL_SCANCODE_UP), false, 0xFB},
        {"a shortcut key", 0xC0, {}, down(SDL_SCANCODE_F1), false},
        {"controller button down", 0x20, {}, pad_down(SDL_CONTROLLER_BUTTON_DPAD_UP), true},
        {"controller button up", 0xC0, {pad_down(SDL_CONTROLLER_BUTTON_A)}, pad_up(SDL_CONTROLLER_BUTTON_A), false},
        {"stick pushed right", 0xC0, {}, pad_axis(0, 20000), true},
        {"stick pushed right, buttons only", 0x10, {}, pad_axis(0, 20000), false},
        {"trigger pressed for A", 0xC0, {}, pad_axis(5, 32767), false},  // fast forward, no joypad input
    };
    for (const Case& c : cases) {
        reset();
        // The script's byte is set after reset(), which would release it, and is merged before the
        // event. Up is then already down, and the key press changes nothing that the game could
        // notice.
        g_script_joypad_dpad = c.script_dpad;
        update_effective_joypad_state();
        io_[0x00] = c.joyp;
        send_all(c.before);
        // The flag is set up after the preparing events, since those may raise it themselves. 0xE0
        // has the three unused upper bits set and no request; the joypad request adds bit 4 and
        // makes it 0xF0.
        io_[0x0F] = 0xE0;
        // The machine is put into HALT by hand so that the wake-up can be seen as well as the
        // request bit.
        ctx_->halted = 1;
        send(c.event);
        // Raising sets the request bit and ends a HALT, whatever IE says.
        EXPECT_EQ(io_[0x0F], c.raised ? 0xF0 : 0xE0) << c.name;
        EXPECT_EQ(ctx_->halted, c.raised ? 0 : 1) << c.name;
        EXPECT_EQ(io_[0x80], 0) << c.name << ": IE untouched";
    }
    // Without a context the bytes still change.
    reset();
    SDL_Event e = down(SDL_SCANCODE_LEFT);
    // The interrupt needs the context's registers, but the joypad bytes are globals, so a null
    // context must still let a press through: left is bit 1, giving 0xFD.
    EXPECT_TRUE(handle_runtime_event(&e, nullptr));
    EXPECT_EQ(g_joypad_dpad, 0xFD);
}

TEST_F(InputEvents, HardWiredKeysActBeforeTheBindings) {
    // Bind the hard-wired keys to A: where they never reach the bindings the
    // game sees nothing.
    assign_binding_slot(GBBindingCaptureDevice::keyboard, A::a, 0, {T::key, SDL_SCANCODE_ESCAPE});
    assign_binding_slot(GBBindingCaptureDevice::keyboard, A::a, 1, {T::key, SDL_SCANCODE_F3});
    assign_binding_slot(GBBindingCaptureDevice::keyboard, A::b, 0, {T::key, SDL_SCANCODE_AC_BACK});
    assign_binding_slot(GBBindingCaptureDevice::keyboard, A::b, 1, {T::key, SDL_SCANCODE_F2});
    // The module does not capture input, so what it records comes from the shortcut keys and not
    // from forwarded joypad presses.
    attach_module(false);
    struct Case {
        const char* name;
        SDL_Event event;
        bool menu_toggled;
        std::vector<uint32_t> port_actions;
    };
    // Action 0 is the panel toggle and 10 is what F3 sends. Repeats and key-ups must do nothing,
    // or holding Escape would make the menu flicker.
    const Case cases[] = {
        {"Escape", down(SDL_SCANCODE_ESCAPE), true, {}},
        {"Escape repeat", repeat(SDL_SCANCODE_ESCAPE), false, {}},
        {"Escape up", up(SDL_SCANCODE_ESCAPE), false, {}},
        {"AC Back", down(SDL_SCANCODE_AC_BACK), true, {}},
        {"F2 toggles the game panel", down(SDL_SCANCODE_F2), false, {0}},
        {"F2 repeat", repeat(SDL_SCANCODE_F2), false, {}},
        {"F3", down(SDL_SCANCODE_F3), false, {10}},
        {"F3 up", up(SDL_SCANCODE_F3), false, {}},
    };
    for (const Case& c : cases) {
        // The menu flag starts at false in each row, so the expected value is simply whether this
        // event toggled it.
        g_show_menu = false;
        module_.actions.clear();
        send(c.event);
        EXPECT_EQ(g_show_menu, c.menu_toggled) << c.name;
        EXPECT_EQ(module_.actions, c.port_actions) << c.name;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.name;
    }
    // Alt+Return is the fullscreen combination (no window here, so nothing
    // changes) and does not press Start; plain Return does, and so does
    // Alt+Return without a context.
    const int start = static_cast<int>(A::start);
    // Start's own slot is looked at besides the joypad byte, so a press that was recorded but not
    // yet merged would be noticed too.
    send(key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, false, KMOD_LALT));
    EXPECT_FALSE(g_keyboard_binding_pressed[start][0]);
    send(key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, false, KMOD_RALT));
    EXPECT_FALSE(g_keyboard_binding_pressed[start][0]);
    // Repeats take another path than the first press. If they reached the bindings, holding the
    // combination a moment too long would press Start in the game.
    send(key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, true, KMOD_LALT));
    send(key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, true, KMOD_RALT));
    EXPECT_FALSE(g_keyboard_binding_pressed[start][0]) << "a held Alt+Return repeats into nothing";
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // The key goes up first, so that the plain Return after it is a new press and not the tail of
    // the Alt combination.
    send(up(SDL_SCANCODE_RETURN));
    send(down(SDL_SCANCODE_RETURN));
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    send(up(SDL_SCANCODE_RETURN));
    SDL_Event alt_return = key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, false, KMOD_LALT);
    // Without a context the combination is not taken, so the same event goes on to the bindings
    // and presses Start, bit 3, giving 0xF7.
    handle_runtime_event(&alt_return, nullptr);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    // F1 reaches the bindings: it is the overlay's default key.
    send(down(SDL_SCANCODE_F1));
    EXPECT_TRUE(g_show_overlay);
}

// Buttons and axes have pressed flags of their own, so a stick and a button can hold one action
// independently of each other.
TEST_F(InputEvents, ControllerButtonsAndAxesDriveTheirSlots) {
    // The default binding goes by position: SDL's B, the east face button, is the game's A and
    // SDL's A is the game's B. In the stick and d-pad row, the stick returns to 0 while the button
    // still holds Right, so the byte stays 0xFE.
    const Case cases[] = {
        {"d-pad buttons", {pad_down(SDL_CONTROLLER_BUTTON_DPAD_LEFT), pad_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
         0xF5, 0xFF},
        {"east face is A, south face is B", {pad_down(SDL_CONTROLLER_BUTTON_B), pad_down(SDL_CONTROLLER_BUTTON_A)},
         0xFF, 0xFC},
        {"shoulders", {pad_down(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)}, 0xFF, 0xFE},
        {"back and start", {pad_down(SDL_CONTROLLER_BUTTON_BACK), pad_down(SDL_CONTROLLER_BUTTON_START)}, 0xFF, 0xF3},
        {"button released", {pad_down(SDL_CONTROLLER_BUTTON_START), pad_up(SDL_CONTROLLER_BUTTON_START)}, 0xFF, 0xFF},
        {"left stick at the thresholds", {pad_axis(0, -16000), pad_axis(1, 16000)}, 0xF5, 0xFF},
        {"left stick short of them", {pad_axis(0, -15999), pad_axis(1, 15999)}, 0xFF, 0xFF},
        {"stick back to the centre", {pad_axis(1, -32768), pad_axis(1, 0)}, 0xFF, 0xFF},
        {"stick and d-pad on one action", {pad_axis(0, 30000), pad_down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                                           pad_axis(0, 0)}, 0xFE, 0xFF},
        {"right stick is not bound", {pad_axis(2, 32767), pad_axis(3, 32767)}, 0xFF, 0xFF},
    };
    expect_joypad(cases);
    // Guide toggles the menu and never fires a binding, even one naming it.
    reset();
    // With Guide bound to A, a press that reached the bindings would give 0xFE, so the 0xFF below
    // shows that it was taken earlier.
    assign_binding_slot(GBBindingCaptureDevice::controller, A::a, 0, {T::button, SDL_CONTROLLER_BUTTON_GUIDE});
    send(pad_down(SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_TRUE(g_show_menu);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // The release must not toggle again, or a single tap would open the menu and close it at once.
    send(pad_up(SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_TRUE(g_show_menu);
    send(pad_down(SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_FALSE(g_show_menu);
    // An axis beyond the six stores nothing but still runs the shortcuts.
    reset();
    // The flag is set without an event, so the overlay has not reacted yet. The event for axis 7
    // changes no binding, and the overlay turning on shows that the shortcuts were evaluated all
    // the same.
    g_keyboard_binding_pressed[static_cast<int>(A::toggle_overlay)][0] = true;
    send(pad_axis(7, 32767));
    EXPECT_TRUE(g_show_overlay);
    for (int16_t v : g_controller_axis_values) EXPECT_EQ(v, 0);
}

// A capture listens to one device. An input from the other one neither completes nor cancels it
// and does not get through to the game.
TEST_F(InputEvents, CaptureTakesTheFirstInputOfItsDevice) {
    struct Case {
        const char* name;
        GBBindingCaptureDevice device;
        SDL_Event event;
        bool ends;              // the capture is over afterwards
        GBInputBinding stored;  // what the captured slot holds afterwards
    };
    using D = GBBindingCaptureDevice;
    // A cancelled or ignored input must leave the slot as it was, so these rows expect the default
    // binding of slot 1 of A.
    const GBInputBinding kept = {T::key, 13};          // keyboard slot 1 of a by default
    const GBInputBinding kept_pad = {T::button, 10};   // controller slot 1 of a by default
    // Each device has its own way out: Escape or AC Back for the keyboard, Guide for the
    // controller. Escape therefore does nothing in a controller capture. An axis has to reach
    // 16000 in either direction; 15999 leaves the capture waiting.
    const Case cases[] = {
        {"key", D::keyboard, down(SDL_SCANCODE_Q), true, {T::key, SDL_SCANCODE_Q}},
        {"key with a modifier", D::keyboard, key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, false, KMOD_LSHIFT), true,
         {T::key, SDL_SCANCODE_LSHIFT}},
        {"hard-wired F2 is capturable", D::keyboard, down(SDL_SCANCODE_F2), true, {T::key, SDL_SCANCODE_F2}},
        {"Escape cancels", D::keyboard, down(SDL_SCANCODE_ESCAPE), true, kept},
        {"AC Back cancels", D::keyboard, down(SDL_SCANCODE_AC_BACK), true, kept},
        {"a repeat is ignored", D::keyboard, repeat(SDL_SCANCODE_Q), false, kept},
        {"a key-up is ignored", D::keyboard, up(SDL_SCANCODE_Q), false, kept},
        {"a controller button is ignored", D::keyboard, pad_down(SDL_CONTROLLER_BUTTON_X), false, kept},
        {"a stick is ignored", D::keyboard, pad_axis(0, 32767), false, kept},
        {"button", D::controller, pad_down(SDL_CONTROLLER_BUTTON_Y), true, {T::button, SDL_CONTROLLER_BUTTON_Y}},
        {"Guide cancels", D::controller, pad_down(SDL_CONTROLLER_BUTTON_GUIDE), true, kept_pad},
        {"a button-up is ignored", D::controller, pad_up(SDL_CONTROLLER_BUTTON_Y), false, kept_pad},
        {"axis positive", D::controller, pad_axis(3, 16000), true, {T::axis_positive, 3}},
        {"axis negative", D::controller, pad_axis(2, -16000), true, {T::axis_negative, 2}},
        {"axis short of the threshold", D::controller, pad_axis(2, -15999), false, kept_pad},
        {"Escape does not cancel", D::controller, down(SDL_SCANCODE_ESCAPE), false, kept_pad},
        {"a key is ignored", D::controller, down(SDL_SCANCODE_Q), false, kept_pad},
    };
    const int a = static_cast<int>(A::a);
    for (const Case& c : cases) {
        reset();
        // The capture is started by setting its globals, the same four that
        // commit_binding_capture() reads and resets.
        g_binding_capture_active = true;
        g_binding_capture_device = c.device;
        g_binding_capture_action = A::a;
        g_binding_capture_slot = 1;
        EXPECT_TRUE(send(c.event)) << c.name;
        EXPECT_EQ(g_binding_capture_active, !c.ends) << c.name;
        if (c.ends) {
            EXPECT_EQ(g_binding_capture_device, D::none) << c.name;
            EXPECT_EQ(g_binding_capture_slot, 0) << c.name;
        }
        // The slot is read from the table of the captured device; the other table is not looked at
        // here.
        const GBInputBinding& b =
            c.device == D::keyboard ? g_keyboard_bindings[a][1] : g_controller_bindings[a][1];
        EXPECT_EQ(b.type, c.stored.type) << c.name;
        EXPECT_EQ(b.code, c.stored.code) << c.name;
        // Nothing reaches the game or the menu meanwhile; an axis keeps at
        // most a position inside the dead zone (a release, pressing nothing).
        EXPECT_FALSE(g_show_menu) << c.name;
        EXPECT_EQ(g_joypad_dpad, 0xFF) << c.name;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.name;
        // A position that completes a capture must not be stored. A new axis binding is compared
        // with the stored position, so keeping 16000 would make the action held the moment it is
        // bound.
        for (int16_t v : g_controller_axis_values) {
            EXPECT_GT(v, -kControllerAxisThreshold) << c.name;
            EXPECT_LT(v, kControllerAxisThreshold) << c.name;
        }
    }
    // A bound key pressed during a capture of the other device is not seen.
    reset();
    g_binding_capture_active = true;
    // Z is the default key of A, so a press that got through would show as 0xFE and, with both
    // groups selected, would raise the interrupt.
    g_binding_capture_device = D::controller;
    send(down(SDL_SCANCODE_Z));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(io_[0x0F], 0);
    // Quit and the game window's close still end the run.
    SDL_Event quit{};
    // The capture from the lines above is still running. It swallows input, but must not swallow
    // the request to quit.
    quit.type = SDL_QUIT;
    EXPECT_FALSE(send(quit));
}

// A release that the capture swallowed would leave its flag set, and the action would stay held
// after the capture until the same input was pressed and released again.
TEST_F(InputEvents, ReleasesDuringACaptureLetGo) {
    // Inputs held when a capture begins (the click on the slot button, or
    // the controller's south button that activates it and is also the
    // game's B) are released by their release events during the capture;
    // presses still reach nothing.
    using D = GBBindingCaptureDevice;
    struct Case {
        const char* name;
        D device;
        std::vector<SDL_Event> held;     // before the capture
        std::vector<SDL_Event> during;   // while it runs, before the binding input
    };
    // The trigger and stick row does not go back to 0 but to 15999 and -15999: one step inside the
    // threshold already counts as a release.
    const Case cases[] = {
        {"Tab and Right, keyboard capture", D::keyboard,
         {down(SDL_SCANCODE_TAB), down(SDL_SCANCODE_RIGHT)}, {up(SDL_SCANCODE_TAB), up(SDL_SCANCODE_RIGHT)}},
        {"Tab and Right, controller capture", D::controller,
         {down(SDL_SCANCODE_TAB), down(SDL_SCANCODE_RIGHT)}, {up(SDL_SCANCODE_RIGHT), up(SDL_SCANCODE_TAB)}},
        {"south button, controller capture", D::controller,
         {pad_down(SDL_CONTROLLER_BUTTON_A)}, {pad_up(SDL_CONTROLLER_BUTTON_A)}},
        {"south button, keyboard capture", D::keyboard,
         {pad_down(SDL_CONTROLLER_BUTTON_A)}, {pad_up(SDL_CONTROLLER_BUTTON_A)}},
        {"trigger and stick back in the dead zone", D::controller,
         {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), pad_axis(0, -20000)},
         {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 15999), pad_axis(0, -15999)}},
        {"trigger released during a keyboard capture", D::keyboard,
         {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767)}, {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0)}},
    };
    const int a = static_cast<int>(A::a);
    for (const Case& c : cases) {
        reset();
        send_all(c.held);
        // Makes sure that the inputs took effect before the capture. If they had not, the idle
        // bytes below would be no proof of a release.
        ASSERT_TRUE(g_fast_forward_active || g_joypad_dpad != 0xFF || g_joypad_buttons != 0xFF) << c.name;
        g_binding_capture_active = true;
        g_binding_capture_device = c.device;
        g_binding_capture_action = A::a;
        g_binding_capture_slot = 1;
        // The releases go to both devices whatever device is being captured, since held inputs may
        // come from either.
        send_all(c.during);
        EXPECT_TRUE(g_binding_capture_active) << c.name << ": a release completes no capture";
        EXPECT_FALSE(g_fast_forward_active) << c.name;
        EXPECT_EQ(g_joypad_dpad, 0xFF) << c.name;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.name;
        // The binding input completes the capture as before.
        send(c.device == D::keyboard ? down(SDL_SCANCODE_Q) : pad_down(SDL_CONTROLLER_BUTTON_Y));
        EXPECT_FALSE(g_binding_capture_active) << c.name;
        const GBInputBinding& b = c.device == D::keyboard ? g_keyboard_bindings[a][1] : g_controller_bindings[a][1];
        // The two constants come from different enums; turning both into int gives the conditional
        // one common type.
        const int bound = c.device == D::keyboard ? int{SDL_SCANCODE_Q} : int{SDL_CONTROLLER_BUTTON_Y};
        EXPECT_EQ(b.code, bound) << c.name;
        // The input that completes the capture is now bound to A and physically down, but it must
        // not count as a press of A; that takes a new press after the capture.
        EXPECT_FALSE(g_fast_forward_active) << c.name;
        EXPECT_EQ(g_joypad_dpad, 0xFF) << c.name;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.name;
    }
    // A stick pushed during a keyboard capture is still not seen.
    reset();
    g_binding_capture_active = true;
    g_binding_capture_device = D::keyboard;
    // Ignoring the press is not enough: the position must not be stored either, or an axis bound
    // later would start out as held.
    send(pad_axis(0, 30000));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_controller_axis_values[0], 0);
}

// A shortcut fires when its action goes from not held to held. The check is made for the action,
// not for the key, so repeats and a second key add nothing while it is held.
TEST_F(InputEvents, ShortcutsActOnTheirPressEdge) {
    struct Case {
        const char* name;
        SDL_Scancode key;
        // A plain function pointer is enough because the lambdas capture nothing; the global is
        // read when the function is called, after the events.
        bool (*flag)();  // reads the switch it inverts
    };
    const Case cases[] = {
        {"max speed", SDL_SCANCODE_GRAVE, [] { return g_max_speed_mode; }},
        {"overlay", SDL_SCANCODE_F1, [] { return g_show_overlay; }},
        {"mute", SDL_SCANCODE_M, [] { return g_audio_muted.load(); }},
        {"menu", SDL_SCANCODE_F10, [] { return g_show_menu; }},
    };
    for (const Case& c : cases) {
        reset();
        send(down(c.key));
        EXPECT_TRUE(c.flag()) << c.name;
        send(repeat(c.key));
        // A second key-down without the repeat mark and without a release in between, so it is the
        // held state and not the mark that prevents a second toggle.
        send(down(c.key));  // held: no new edge
        EXPECT_TRUE(c.flag()) << c.name << " while held";
        send(up(c.key));
        EXPECT_TRUE(c.flag()) << c.name << " after release";
        send(down(c.key));
        EXPECT_FALSE(c.flag()) << c.name << " second press";
        // Two bindings of one shortcut held together make one edge.
        send(up(c.key));
        // Turns the key into its action's number, as in the name table: 9 is the max-speed toggle,
        // 14 the overlay, 15 mute and 16 the menu.
        const int action = c.key == SDL_SCANCODE_GRAVE ? 9 : c.key == SDL_SCANCODE_F1 ? 14
                           : c.key == SDL_SCANCODE_M   ? 15 : 16;
        assign_binding_slot(GBBindingCaptureDevice::keyboard, static_cast<A>(action), 1, {T::key, SDL_SCANCODE_P});
        send(down(c.key));
        // The switch is off at this point. The first key turns it on, and P joins an action that
        // is already held; a second edge would turn it off again.
        send(down(SDL_SCANCODE_P));
        EXPECT_TRUE(c.flag()) << c.name << " two keys";
        send(up(c.key));
        // P has been down all along, so the action was not released and pressing the first key
        // again makes no new edge.
        send(down(c.key));
        EXPECT_TRUE(c.flag()) << c.name << " one of two released and pressed again";
    }
    // The menu also answers its controller binding (left stick press), and
    // the game panel its own (right stick press) through the port input.
    reset();
    attach_module(false);
    send(pad_down(SDL_CONTROLLER_BUTTON_LEFTSTICK));
    EXPECT_TRUE(g_show_menu);
    // Press, release, press: two edges and so two panel actions, each recorded as 0. Without the
    // release the list would hold one entry.
    send(pad_down(SDL_CONTROLLER_BUTTON_RIGHTSTICK));
    send(pad_up(SDL_CONTROLLER_BUTTON_RIGHTSTICK));
    send(pad_down(SDL_CONTROLLER_BUTTON_RIGHTSTICK));
    EXPECT_EQ(module_.actions, (std::vector<uint32_t>{0, 0}));
}

// Slots count from 0 inside and from 1 in the message, so slot 9 is shown as 10.
TEST_F(InputEvents, SlotShortcutsWrapAndNameTheSlot) {
    struct Step {
        SDL_Scancode key;
        int slot;
        const char* status;
    };
    // Starting at slot 0, F6 wraps backwards to 9 and F7 wraps forwards to 0; the last two steps
    // move without wrapping. The selection ends at 0.
    const Step steps[] = {
        {SDL_SCANCODE_F6, 9, "Selected slot 10"}, {SDL_SCANCODE_F7, 0, "Selected slot 1"},
        {SDL_SCANCODE_F7, 1, "Selected slot 2"},  {SDL_SCANCODE_F6, 0, "Selected slot 1"},
    };
    for (const Step& s : steps) {
        send(down(s.key));
        send(up(s.key));
        EXPECT_EQ(g_savestate_slot, s.slot);
        EXPECT_EQ(g_savestate_status, s.status);
    }
    // Nine steps from slot 0 reach 9 without wrapping, which confirms ten slots from the other
    // direction.
    for (int i = 0; i < 9; ++i) {
        send(down(SDL_SCANCODE_F7));
        send(up(SDL_SCANCODE_F7));
    }
    EXPECT_EQ(g_savestate_slot, 9);
    EXPECT_EQ(g_savestate_status, "Selected slot 10");
    // Saving and loading act on the slot selected; without a game they fail.
    struct Shortcut {
        SDL_Scancode key;
        const char* status;
    };
    // The null context makes both actions fail before they touch a file. Slot 9 is still selected
    // from above, hence the 10 in the messages.
    for (Shortcut s : {Shortcut{SDL_SCANCODE_F5, "Save slot 10 failed: No active game context"},
                       Shortcut{SDL_SCANCODE_F8, "Load slot 10 failed: No active game context"}}) {
        SDL_Event e = down(s.key);
        handle_runtime_event(&e, nullptr);
        EXPECT_EQ(g_savestate_status, s.status);
        // Releases the key through the same null context, so that neither shortcut stays held.
        e = up(s.key);
        handle_runtime_event(&e, nullptr);
    }
}

// A change of speed restarts the audio ring, and one that changes nothing must not. The test sets
// the started flag by hand and looks at whether the key dropped it.
TEST_F(InputEvents, SpeedChangesEmptyTheAudioRing) {
    // The ring's started flag drops at every reset.
    struct Case {
        const char* name;
        int speed;
        bool max_speed;
        bool reset_on_press, reset_on_release;
    };
    // Fast forward runs at 250 percent. From 100, 50 or an unset 0 the speed changes both on the
    // press and on the release. At 250 or 300, or with max speed on, fast forward adds nothing and
    // the ring is left alone.
    const Case cases[] = {
        {"normal speed", 100, false, true, true},
        {"slow speed", 50, false, true, true},
        {"already faster than fast forward", 300, false, false, false},
        {"exactly fast forward", 250, false, false, false},
        {"unset speed counts as 100", 0, false, true, true},
        {"max speed on", 100, true, false, false},
    };
    for (const Case& c : cases) {
        reset();
        g_speed_percent = c.speed;
        g_max_speed_mode = c.max_speed;
        g_audio_started = true;
        send(down(SDL_SCANCODE_TAB));
        EXPECT_TRUE(g_fast_forward_active) << c.name;
        EXPECT_EQ(g_audio_started, !c.reset_on_press) << c.name;
        // Set again so that the next check sees a fresh drop and not the one from the press.
        g_audio_started = true;
        send(repeat(SDL_SCANCODE_TAB));
        // A repeat leaves the speed as it is; if it emptied the ring, holding Tab would keep
        // interrupting the sound.
        EXPECT_TRUE(g_audio_started) << c.name << ": held";
        send(up(SDL_SCANCODE_TAB));
        EXPECT_FALSE(g_fast_forward_active) << c.name;
        EXPECT_EQ(g_audio_started, !c.reset_on_release) << c.name;
    }
    // The max-speed toggle changes the speed too; the right trigger holds
    // fast forward.
    reset();
    g_audio_started = true;
    // Grave turns max speed on, which changes the speed and so empties the ring. It stays on for
    // the trigger check below, which therefore expects no reset.
    send(down(SDL_SCANCODE_GRAVE));
    EXPECT_FALSE(g_audio_started);
    g_audio_started = true;
    send(pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767));
    EXPECT_TRUE(g_fast_forward_active);
    EXPECT_TRUE(g_audio_started) << "max speed already beyond fast forward";
    // The flag was set by hand and reset() does not clear it, so it is put back here for the tests
    // that follow.
    g_audio_started = false;
}

// While the panel captures input, a new press goes to the panel in place of the game: the joypad
// bytes stay idle and no interrupt is raised.
TEST_F(InputEvents, CapturingPanelTakesNewPressesFromTheGame) {
    attach_module(true);
    struct Case {
        const char* name;
        SDL_Event event;
        std::vector<uint32_t> forwarded;
    };
    // The numbers are the panel's own action codes, which do not follow the joypad order: up 2,
    // down 3, left 4, right 5, A 6 and B 7. Select and start have no code here, yet they are kept
    // from the game as well.
    const Case cases[] = {
        {"right", down(SDL_SCANCODE_RIGHT), {5}},
        {"left", down(SDL_SCANCODE_LEFT), {4}},
        {"up", down(SDL_SCANCODE_UP), {2}},
        {"down", pad_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN), {3}},
        {"A", down(SDL_SCANCODE_Z), {6}},
        {"B", pad_down(SDL_CONTROLLER_BUTTON_A), {7}},
        {"select stays with nobody", down(SDL_SCANCODE_BACKSPACE), {}},
        {"start stays with nobody", down(SDL_SCANCODE_RETURN), {}},
        {"a release", up(SDL_SCANCODE_Q), {}},
    };
    for (const Case& c : cases) {
        // Clears whatever the row before left held, so that each event is a new press. The
        // interrupt byte is cleared for the same reason.
        set_default_input_bindings();
        update_effective_joypad_state();
        module_.actions.clear();
        io_[0x0F] = 0;
        send(c.event);
        EXPECT_EQ(module_.actions, c.forwarded) << c.name;
        EXPECT_EQ(g_joypad_dpad, 0xFF) << c.name;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << c.name;
        EXPECT_EQ(io_[0x0F], 0) << c.name << ": a captured press raises no interrupt";
    }
    // A panel that does not capture leaves the joypad to the game.
    ctx_->port_module->status.captures_input = 0;
    set_default_input_bindings();
    update_effective_joypad_state();
    module_.actions.clear();
    send(down(SDL_SCANCODE_RIGHT));
    EXPECT_TRUE(module_.actions.empty());
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    // FF00 still selects both groups, so once the press goes to the game it raises the joypad
    // request, bit 4.
    EXPECT_EQ(io_[0x0F], 0x10);
}

// The poll with SDL's own queue.
class InputPoll : public InputEvents {
protected:
    // The base class resets the front-end first. Then the event subsystem is started and its queue
    // emptied, so that a poll sees just what the test pushes.
    void SetUp() override {
        InputEvents::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // The queue is emptied before the subsystem stops. Benchmark mode is switched off by hand,
    // because reset() does not cover it, and polls in later tests would otherwise read no events.
    void TearDown() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        g_benchmark_mode = false;
        InputEvents::TearDown();
    }
    // SDL copies the event into its queue, so passing a local one is fine. A result of 1 means
    // that it was queued; 0 would mean that a filter dropped it.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
};

// A poll that meets a quit returns at once: the events before it have been handled, the ones after
// it wait, and the script step at the end is skipped.
TEST_F(InputPoll, QuitStopsTheBurstAndLeavesTheRestQueued) {
    // Serves as a marker. With no script installed the step writes 0xFF here, so a surviving 0xF7
    // shows that the step was not reached.
    g_script_joypad_buttons = 0xF7;  // no script installed: a completed poll clears this
    push(down(SDL_SCANCODE_RIGHT));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    push(down(SDL_SCANCODE_Z));
    EXPECT_FALSE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE) << "the event before the quit was handled";
    EXPECT_EQ(g_script_joypad_buttons, 0xF7) << "the script step did not run";
    // The manual byte is checked because the marker in the script byte also clears a bit in the
    // effective one, which would hide whether Z was handled.
    EXPECT_EQ(g_manual_joypad_buttons, 0xFF) << "the event after the quit was left queued";
    // The next poll takes it.
    EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(g_script_joypad_buttons, 0xFF);
    // Z clears bit 0, and the marker's bit is gone because this poll ran to its end: 0xFE, not
    // 0xF6.
    EXPECT_EQ(g_joypad_buttons, 0xFE);
}

// While the application is in the background the poll does not return, so the test thread cannot
// send the event that ends the wait; a timer has to do it.
TEST_F(InputPoll, BackgroundHoldsThePollUntilTheForeground) {
    // The poll drains the queue, then waits while suspended: a timer sends
    // a key and the return to the foreground, which the wait delivers.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
    SDL_Event e{};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    push(e);
    // The callback runs on SDL's timer thread, which may push events safely. It queues the key
    // before the foreground event, because the wait could end at the latter with the key still
    // unread. Returning 0 makes the timer fire once.
    const SDL_TimerID timer = SDL_AddTimer(
        1,
        [](Uint32, void*) -> Uint32 {
            SDL_Event k = down(SDL_SCANCODE_LEFT);
            SDL_PushEvent(&k);
            SDL_Event f{};
            f.type = SDL_APP_DIDENTERFOREGROUND;
            SDL_PushEvent(&f);
            return 0;
        },
        nullptr);
    ASSERT_NE(timer, 0) << SDL_GetError();
    EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    EXPECT_FALSE(g_app_suspended);
    EXPECT_EQ(g_joypad_dpad, 0xFD) << "the key came through the wait";
    EXPECT_TRUE(g_renderer_reset_pending) << "the foreground rebuilds the texture";
    // Nothing here rebuilds a texture, so the pending mark is cleared by hand.
    g_renderer_reset_pending = false;
    // A quit while suspended ends the run at once.
    e.type = SDL_APP_WILLENTERBACKGROUND;
    // Both events are queued before polling, so the poll enters the background and finds the quit
    // already waiting.
    push(e);
    e.type = SDL_QUIT;
    push(e);
    // (SDL may end one poll early at a marker it left in the queue.)
    bool running = true;
    // Stops as soon as a poll reports the end, and gives up after three so that a failure shows as
    // a failed check.
    for (int i = 0; i < 3 && running; ++i) running = gb_platform_poll_events(ctx_.get());
    EXPECT_FALSE(running);
    EXPECT_TRUE(g_app_suspended);
    // The quit leaves the front-end suspended. Without this, the next test that polls would wait
    // for a foreground event that does not come.
    set_app_suspended(false);
    g_renderer_reset_pending = false;
    SDL_QuitSubSystem(SDL_INIT_TIMER);
}

TEST_F(InputPoll, BenchmarkModeReadsNoEventButRunsTheScript) {
    // The script presses Down, bit 3, so the direction byte becomes 0xF7 while the queued Z must
    // leave the button byte alone.
    ASSERT_TRUE(gb_platform_set_input_script("c0:D:1000"));
    g_benchmark_mode = true;
    push(down(SDL_SCANCODE_Z));
    // The script goes by the context's cycle count, and at cycle 10 its press is already in
    // effect.
    ctx_->total_cycles = 10;
    io_[0x0F] = 0;
    EXPECT_TRUE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(g_joypad_dpad, 0xF7);
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "the key stayed in the queue";
    EXPECT_EQ(io_[0x0F], 0x10) << "the script's press raised the interrupt";
    // With a null pointer SDL reports whether an event is waiting without taking it out.
    // TearDown() empties the queue afterwards.
    EXPECT_EQ(SDL_PollEvent(nullptr), 1);
}

// Keys move the demo cartridge's object: the game reads the joypad bytes
// through FF00 once a frame and steps the object's X and Y in shadow OAM.
TEST_F(InputEvents, ArrowKeysMoveTheDemoObject) {
#ifndef QUORLIN_DEMO_ROM
    GTEST_SKIP() << "the demo cartridge is built with the translator tests";
#else
    std::ifstream in(QUORLIN_DEMO_ROM, std::ios::binary);
    ASSERT_TRUE(in) << QUORLIN_DEMO_ROM;
    const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(in), {}};
    ImageMachine m(rom, 0, false);
    ASSERT_TRUE(m.image_loaded(rom));
    // Runs the game first and polls afterwards. In benchmark mode the poll reads no queue; it
    // carries out the script step, and with no script that leaves the script's bytes released.
    auto run = [&](uint32_t frames) {
        m.run_frames(frames, [] { return false; });
        gb_platform_poll_events(m.ctx);
    };
    const bool saved_benchmark = g_benchmark_mode;
    g_benchmark_mode = true;  // the poll reads no SDL queue; events go in by hand
    // Gives the cartridge time to start and place its object before the position is read.
    run(10);
    // An OAM entry begins with Y, followed by X, so the object's Y is at C100 and its X at C101.
    const uint8_t x0 = gb_read8(m.ctx, 0xC101), y0 = gb_read8(m.ctx, 0xC100);
    ASSERT_EQ(x0, 84);
    ASSERT_EQ(y0, 80);
    SDL_Event e = down(SDL_SCANCODE_RIGHT);
    handle_runtime_event(&e, m.ctx);
    run(20);
    const uint8_t x1 = gb_read8(m.ctx, 0xC101);
    // The object moves one pixel per frame, but the press may miss one frame's reading of the
    // joypad: 20 frames take X from 84 to 103 or 104.
    EXPECT_GE(x1, x0 + 19);
    EXPECT_LE(x1, x0 + 20);
    e = up(SDL_SCANCODE_RIGHT);
    handle_runtime_event(&e, m.ctx);
    e = down(SDL_SCANCODE_W);  // Up on its second key
    handle_runtime_event(&e, m.ctx);
    run(10);
    // Right was released and W pressed between two runs, so X must stay exactly where it was while
    // Y changes.
    EXPECT_EQ(gb_read8(m.ctx, 0xC101), x1) << "released between frames: no further step";
    // Up lowers Y. Ten frames give at least nine steps, so Y goes from 80 to 71 or less.
    EXPECT_LE(gb_read8(m.ctx, 0xC100), y0 - 9);
    e = up(SDL_SCANCODE_W);
    handle_runtime_event(&e, m.ctx);

    // F5 keeps the machine in slot 1, F8 brings it back after more moves.
    const std::string dir = make_temp_dir("input_slots");
    // Slot files go to a fresh temporary directory, so the test neither reads nor overwrites
    // states kept elsewhere.
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
    const uint8_t saved_x = gb_read8(m.ctx, 0xC101);
    // Pressing and releasing in one go gives the shortcut its edge and leaves the key free for the
    // next tap. No frame runs in between, so saving and loading happen while the event is handled.
    auto tap = [&](SDL_Scancode k) {
        SDL_Event t = down(k);
        handle_runtime_event(&t, m.ctx);
        t = up(k);
        handle_runtime_event(&t, m.ctx);
    };
    tap(SDL_SCANCODE_F5);
    // Compares just the start of the message, since what follows the colon is not fixed by the
    // test.
    EXPECT_EQ(g_savestate_status.rfind("Save slot 1 succeeded: ", 0), 0u) << g_savestate_status;
    e = down(SDL_SCANCODE_LEFT);
    handle_runtime_event(&e, m.ctx);
    // Five frames to the left move X away from the saved value. The check below insists on that,
    // because otherwise a load that did nothing would pass.
    run(5);
    e = up(SDL_SCANCODE_LEFT);
    handle_runtime_event(&e, m.ctx);
    ASSERT_NE(gb_read8(m.ctx, 0xC101), saved_x);
    tap(SDL_SCANCODE_F8);
    EXPECT_EQ(g_savestate_status.rfind("Load slot 1 succeeded: ", 0), 0u) << g_savestate_status;
    // Read directly after the load with no frame run in between, so the value comes from the
    // restored memory and not from further movement.
    EXPECT_EQ(gb_read8(m.ctx, 0xC101), saved_x);
    // The directory and benchmark mode are not covered by reset(), so both are put back here for
    // later tests.
    gb_platform_set_persistence_dir(nullptr);
    g_benchmark_mode = saved_benchmark;
#endif
}

}  // namespace
