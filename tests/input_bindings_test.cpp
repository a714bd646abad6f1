// Input actions and bindings: the action names, the built-in binding table,
// what a reset clears, direct assignment and capture completion, and how the
// pressed slots and the script combine into the joypad bytes.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../platform/platform_internal.h"

namespace {

using T = GBInputBindingType;

// Every input flag, fast forward, the script and the capture as a fresh
// front-end has them.
class InputBindingsTest : public ::testing::Test {
protected:
    // The tests share global front-end state, so it is put back both before and after a test;
    // otherwise a key left held here would show up in whichever test runs next in the same
    // process.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The order matters: the defaults and the script bytes are set first and the joypad bytes are
    // recomputed last, because set_default_input_bindings() leaves those bytes as they were.
    static void reset() {
        set_default_input_bindings();
        g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
        g_binding_capture_active = false;
        g_binding_capture_device = GBBindingCaptureDevice::none;
        g_binding_capture_action = GBInputAction::right;
        g_binding_capture_slot = 0;
        update_effective_joypad_state();
    }
};

// Type and code must both match. Code 0 is a real button and a real axis, so the code alone could
// not tell an unbound slot from one bound to number 0.
bool same(const GBInputBinding& b, T type, int code) { return b.type == type && b.code == code; }

// The table is indexed by the action's number, so the order of the strings is part of what is
// checked, not just their spelling.
TEST(InputActions, NamesInActionOrder) {
    const char* const names[] = {
        "Right",      "Left",       "Up",          "Down",          "Game Boy A",          "Game Boy B",
        "Select",     "Start",      "Fast Forward (Hold)", "Toggle Max Speed", "Save State", "Load State",
        "Previous State Slot", "Next State Slot", "Toggle Overlay", "Toggle Mute", "Toggle Menu",
        "Toggle Game Panel",
    };
    // An action added without a name here stops the build instead of leaving a row untested.
    static_assert(sizeof(names) / sizeof(names[0]) == kInputActionCount);
    for (int i = 0; i < kInputActionCount; ++i) EXPECT_STREQ(g_input_action_names[i], names[i]) << i;
    // The numbers matter as well as the names: the last test below takes 0 to 3 as direction bits
    // and 4 to 7 as button bits, so start has to stay the last of the eight joypad actions.
    EXPECT_EQ(static_cast<int>(GBInputAction::start), 7);
    EXPECT_EQ(static_cast<int>(GBInputAction::toggle_port_ui), 17);
}

TEST_F(InputBindingsTest, DefaultsAreTheBuiltInTable) {
    // A key slot needs no type of its own, since scancode 0 already means unbound. The controller
    // slots carry one, because the same code can mean a button or either direction of an axis.
    struct Row {
        int key0, key1;  // scancodes, 0 for an unbound slot
        T pad0_type;
        int pad0;
        T pad1_type;
        int pad1;
    };
    const T N = T::none, B = T::button, P = T::axis_positive, M = T::axis_negative;
    // Rows follow the action numbers, so the row's position is the action. The first one reads:
    // scancodes 79 and 7, controller button 14, and axis 0 in its positive direction.
    const Row rows[kInputActionCount] = {
        {79, 7, B, 14, P, 0},   // right: arrow, D, d-pad right, left stick right
        {80, 4, B, 13, M, 0},   // left
        {82, 26, B, 11, M, 1},  // up
        {81, 22, B, 12, P, 1},  // down
        {29, 13, B, 1, B, 10},  // a: Z, J, east face button, right shoulder
        {27, 14, B, 0, B, 9},   // b: X, K, south face button, left shoulder
        {42, 229, B, 4, N, 0},  // select: Backspace, Right Shift, Back
        {40, 0, B, 6, N, 0},    // start: Return, Start
        {43, 0, P, 5, N, 0},    // fast forward: Tab, right trigger
        {53, 0, P, 4, N, 0},    // max speed: Grave, left trigger
        {62, 0, B, 2, N, 0},    // save state: F5, west face button
        {65, 0, B, 3, N, 0},    // load state: F8, north face button
        {63, 0, N, 0, N, 0},    // previous slot: F6
        {64, 0, N, 0, N, 0},    // next slot: F7
        {58, 0, N, 0, N, 0},    // overlay: F1
        {16, 0, N, 0, N, 0},    // mute: M
        {67, 0, B, 7, N, 0},    // menu: F10, left stick press
        {59, 0, B, 8, N, 0},    // game panel: F2, right stick press
    };
    // Scribble over every table first: the defaults must replace all of it.
    for (int a = 0; a < kInputActionCount; ++a)
        for (int s = 0; s < kBindingSlots; ++s) {
            // Key 100 and button 20 occur in no row above, so a slot that the reset skipped cannot
            // match its expected default by accident.
            g_keyboard_bindings[a][s] = {T::key, 100};
            g_controller_bindings[a][s] = {T::button, 20};
        }
    set_default_input_bindings();
    for (int a = 0; a < kInputActionCount; ++a) {
        const Row& r = rows[a];
        const std::string what = g_input_action_names[a];
        // An unbound slot must have type none and code 0 together; a stale code left behind under
        // type none would fail too.
        EXPECT_TRUE(same(g_keyboard_bindings[a][0], r.key0 ? T::key : T::none, r.key0)) << what << " key 0";
        EXPECT_TRUE(same(g_keyboard_bindings[a][1], r.key1 ? T::key : T::none, r.key1)) << what << " key 1";
        EXPECT_TRUE(same(g_controller_bindings[a][0], r.pad0_type, r.pad0)) << what << " controller 0";
        EXPECT_TRUE(same(g_controller_bindings[a][1], r.pad1_type, r.pad1)) << what << " controller 1";
    }
}

// The three kinds of pressed flag are set in differing slots, so a reset that cleared just one
// slot or one device would leave some action held.
TEST_F(InputBindingsTest, ResetClearsEveryHeldStateButNotTheBytes) {
    for (int a = 0; a < kInputActionCount; ++a) {
        g_keyboard_binding_pressed[a][1] = true;
        g_controller_button_binding_pressed[a][0] = true;
        g_controller_axis_binding_pressed[a][1] = true;
        g_runtime_action_pressed[a] = true;
    }
    // The most negative stick position is used so that a value left over is plainly different from
    // the centred 0 checked afterwards.
    for (int16_t& v : g_controller_axis_values) v = -32768;
    g_fast_forward_active = true;
    update_effective_joypad_state();
    // Pressed is a 0 bit. With the four directions held the low four bits are cleared and the
    // upper four stay set, which gives 0xF0. Without this check the later 0xF0 would prove
    // nothing.
    ASSERT_EQ(g_joypad_dpad, 0xF0);
    set_default_input_bindings();
    for (int a = 0; a < kInputActionCount; ++a) {
        // input_action_held() is asked instead of the separate arrays, so a flag surviving in one
        // of them would make the action count as held.
        EXPECT_FALSE(input_action_held(a)) << a;
        EXPECT_FALSE(g_runtime_action_pressed[a]) << a;
    }
    for (int16_t v : g_controller_axis_values) EXPECT_EQ(v, 0);
    EXPECT_FALSE(g_fast_forward_active);
    // Its callers recompute the bytes.
    EXPECT_EQ(g_joypad_dpad, 0xF0);
    // Once the flags are clear, the recomputation alone brings the byte from 0xF0 back to 0xFF.
    // Code that calls the reset has to follow it with this call.
    update_effective_joypad_state();
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

// Rebinding has to drop the slot's pressed flag: the release of the old key no longer matches the
// slot, so the action would stay held with nothing to let it go.
TEST_F(InputBindingsTest, AssignmentReplacesOneSlotAndReleasesIt) {
    const int a = static_cast<int>(GBInputAction::a);
    // A held key whose slot is rebound is released at once.
    g_keyboard_binding_pressed[a][0] = true;
    update_effective_joypad_state();
    // A is action 4 and so bit 0 of the button byte: 0xFF with bit 0 cleared is 0xFE.
    ASSERT_EQ(g_joypad_buttons, 0xFE);
    // No recomputation follows this call in the test, so the 0xFF expected below shows that the
    // assignment updates the joypad bytes itself.
    assign_binding_slot(GBBindingCaptureDevice::keyboard, GBInputAction::a, 0, {T::key, 44});
    EXPECT_TRUE(same(g_keyboard_bindings[a][0], T::key, 44));
    EXPECT_TRUE(same(g_keyboard_bindings[a][1], T::key, 13)) << "the other slot is untouched";
    EXPECT_TRUE(same(g_controller_bindings[a][0], T::button, 1)) << "the other device is untouched";
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // A held controller button is released when its slot changes.
    g_controller_button_binding_pressed[a][1] = true;
    update_effective_joypad_state();
    ASSERT_EQ(g_joypad_buttons, 0xFE);
    // An empty binding unbinds the slot: it is stored as type none with code 0 and, like a rebind,
    // releases what was held through it.
    assign_binding_slot(GBBindingCaptureDevice::controller, GBInputAction::a, 1, {});
    EXPECT_TRUE(same(g_controller_bindings[a][1], T::none, 0));
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // No device stores nothing, but the bytes are still recomputed.
    g_keyboard_binding_pressed[a][1] = true;
    // The flag was set by hand without a recomputation, so the byte still reads 0xFF here. Seeing
    // 0xFE afterwards proves that the call recomputed it, and that it left the slot's flag alone.
    assign_binding_slot(GBBindingCaptureDevice::none, GBInputAction::a, 1, {T::key, 5});
    EXPECT_TRUE(same(g_keyboard_bindings[a][1], T::key, 13));
    EXPECT_EQ(g_joypad_buttons, 0xFE);
}

// A stick sends an event when it moves, so binding one that is already pushed must work out the
// pressed state from the stored position; waiting for the next event would miss it.
TEST_F(InputBindingsTest, AxisBindingFollowsTheStickAlreadyDeflected) {
    struct Case {
        int16_t value;
        T type;
        bool pressed;
    };
    // The threshold is inclusive on both sides: 16000 and -16000 press, 15999 and -15999 do not.
    // The end values -32768 and 32767 are included, each with the opposite direction too. A button
    // binding ignores the axis, even though its code is also 3.
    const Case cases[] = {
        {16000, T::axis_positive, true},  {15999, T::axis_positive, false}, {32767, T::axis_positive, true},
        {-16000, T::axis_negative, true}, {-15999, T::axis_negative, false}, {-32768, T::axis_negative, true},
        {-32768, T::axis_positive, false}, {32767, T::axis_negative, false}, {32767, T::button, false},
    };
    const int up = static_cast<int>(GBInputAction::up);
    for (const Case& c : cases) {
        g_controller_axis_values[3] = c.value;  // right stick Y
        assign_binding_slot(GBBindingCaptureDevice::controller, GBInputAction::up, 0, {c.type, 3});
        EXPECT_EQ(g_controller_axis_binding_pressed[up][0], c.pressed) << c.value;
        // Up is bit 2 of the direction byte, so pressing it turns 0xFF into 0xFB.
        EXPECT_EQ(g_joypad_dpad, c.pressed ? 0xFB : 0xFF) << c.value;
    }
    // An axis number beyond the six reads as centred.
    g_controller_axis_values[5] = 32767;
    assign_binding_slot(GBBindingCaptureDevice::controller, GBInputAction::up, 0, {T::axis_positive, 6});
    EXPECT_FALSE(g_controller_axis_binding_pressed[up][0]);
}

// The capture's target is kept in globals, which the test fills in directly;
// commit_binding_capture() takes just the binding and reads device, action and slot from there.
TEST_F(InputBindingsTest, CaptureCompletionAssignsOnlyWhileActiveAndAlwaysEnds) {
    const int b = static_cast<int>(GBInputAction::b);
    // Without a running capture nothing changes, but the capture state resets.
    g_binding_capture_device = GBBindingCaptureDevice::keyboard;
    g_binding_capture_action = GBInputAction::b;
    g_binding_capture_slot = 1;
    // With the active flag off, slot 1 of B keeps its default key 14, although a device, an action
    // and a slot are all set.
    commit_binding_capture({T::key, 30});
    EXPECT_TRUE(same(g_keyboard_bindings[b][1], T::key, 14));
    EXPECT_EQ(g_binding_capture_device, GBBindingCaptureDevice::none);
    EXPECT_EQ(g_binding_capture_slot, 0);

    g_binding_capture_active = true;
    g_binding_capture_device = GBBindingCaptureDevice::controller;
    g_binding_capture_action = GBInputAction::b;
    g_binding_capture_slot = 1;
    // The device decides which table is written: the controller slot takes the axis while the
    // keyboard slot with the same action and number keeps key 14.
    commit_binding_capture({T::axis_negative, 4});
    EXPECT_TRUE(same(g_controller_bindings[b][1], T::axis_negative, 4));
    EXPECT_TRUE(same(g_keyboard_bindings[b][1], T::key, 14));
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GBBindingCaptureDevice::none);
    EXPECT_EQ(g_binding_capture_slot, 0);
    EXPECT_EQ(g_binding_capture_action, GBInputAction::b) << "the action is kept";
}

// Bytes are active low, so the player's part and the script combine by AND. In "player or script",
// Right gives 0xFE and the script 0xF7, together 0xF6; Start gives 0xF7 and the script 0xFE, again
// 0xF6.
TEST_F(InputBindingsTest, HeldSlotsAndTheScriptMakeTheJoypadBytes) {
    enum Flag { KEY0, KEY1, PAD0, PAD1, AXIS0, AXIS1 };
    struct Press {
        GBInputAction action;
        Flag flag;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        uint8_t script_dpad, script_buttons;
        uint8_t dpad, buttons;
    };
    using A = GBInputAction;
    const Case cases[] = {
        {"nothing", {}, 0xFF, 0xFF, 0xFF, 0xFF},
        {"each direction bit", {{A::right, KEY0}, {A::up, PAD1}}, 0xFF, 0xFF, 0xFA, 0xFF},
        {"left and down", {{A::left, AXIS0}, {A::down, KEY1}}, 0xFF, 0xFF, 0xF5, 0xFF},
        {"each button bit", {{A::a, PAD0}, {A::select, AXIS1}}, 0xFF, 0xFF, 0xFF, 0xFA},
        {"b and start", {{A::b, KEY1}, {A::start, KEY0}}, 0xFF, 0xFF, 0xFF, 0xF5},
        {"opposite directions are not filtered", {{A::left, KEY0}, {A::right, KEY1}}, 0xFF, 0xFF, 0xFC, 0xFF},
        {"two slots of one action", {{A::a, KEY0}, {A::a, PAD1}}, 0xFF, 0xFF, 0xFF, 0xFE},
        {"shortcuts never touch the joypad",
         {{A::fast_forward, KEY0}, {A::toggle_menu, PAD0}, {A::toggle_port_ui, AXIS1}}, 0xFF, 0xFF, 0xFF, 0xFF},
        {"the script alone", {}, 0xF7, 0xFB, 0xF7, 0xFB},
        {"player or script", {{A::right, KEY0}, {A::start, PAD0}}, 0xF7, 0xFE, 0xF6, 0xF6},
        {"both press the same input", {{A::up, KEY0}}, 0xFB, 0xFF, 0xFB, 0xFF},
    };
    for (const Case& c : cases) {
        // Pressed flags outlast a row, so they are cleared before the next one sets its own.
        set_default_input_bindings();
        for (const Press& p : c.presses) {
            const int a = static_cast<int>(p.action);
            switch (p.flag) {
                case KEY0: g_keyboard_binding_pressed[a][0] = true; break;
                case KEY1: g_keyboard_binding_pressed[a][1] = true; break;
                case PAD0: g_controller_button_binding_pressed[a][0] = true; break;
                case PAD1: g_controller_button_binding_pressed[a][1] = true; break;
                case AXIS0: g_controller_axis_binding_pressed[a][0] = true; break;
                case AXIS1: g_controller_axis_binding_pressed[a][1] = true; break;
            }
        }
        g_script_joypad_dpad = c.script_dpad;
        g_script_joypad_buttons = c.script_buttons;
        update_effective_joypad_state();
        EXPECT_EQ(g_joypad_dpad, c.dpad) << c.name;
        EXPECT_EQ(g_joypad_buttons, c.buttons) << c.name;
        uint8_t manual_dpad = 0xFF, manual_buttons = 0xFF;
        // Works out the player's bytes on its own from the action numbers: Start is 7, so bit 3 of
        // the button byte is cleared and gives 0xF7. Actions from 8 up clear nothing, since the
        // shortcuts have no joypad bit.
        for (const Press& p : c.presses) {
            const int a = static_cast<int>(p.action);
            if (a < 4) manual_dpad &= static_cast<uint8_t>(~(1u << a));
            else if (a < 8) manual_buttons &= static_cast<uint8_t>(~(1u << (a - 4)));
        }
        // The script's presses must not show in the manual bytes. In "the script alone" both stay
        // 0xFF while the effective bytes are 0xF7 and 0xFB.
        EXPECT_EQ(g_manual_joypad_dpad, manual_dpad) << c.name << ": the manual bytes hold the player's part";
        EXPECT_EQ(g_manual_joypad_buttons, manual_buttons) << c.name;
    }
}

}  // namespace
