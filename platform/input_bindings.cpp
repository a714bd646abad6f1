// Input actions and their bindings: the two binding tables with their
// pressed flags, the built-in defaults, and the two ways a binding changes
// (direct assignment from the binding editor, and a completed capture).
#include "platform_internal.h"

// Actions are plain numbers that index the names, the bindings and the pressed flags alike, so the
// order of these rows must agree with the enum and with kDefaults. Each action has several slots
// per device, and an event sets the flag of a slot whose binding it matches. input_action_held
// joins the flags into one answer for the joypad bytes and the shortcuts. Whenever a binding is
// replaced its flags are cleared, because the release of the old key would no longer find them.
const char* const g_input_action_names[kInputActionCount] = {
    "Right",         "Left",           "Up",                  "Down",
    "Game Boy A",    "Game Boy B",     "Select",              "Start",
    "Fast Forward (Hold)", "Toggle Max Speed", "Save State",  "Load State",
    "Previous State Slot", "Next State Slot",  "Toggle Overlay", "Toggle Mute",
    "Toggle Menu",   "Toggle Game Panel",
};

GBInputBinding g_keyboard_bindings[kInputActionCount][kBindingSlots] = {};
GBInputBinding g_controller_bindings[kInputActionCount][kBindingSlots] = {};
// Keyboard, buttons and axes have separate flags, so a release on one source leaves an input held
// through another.
bool g_keyboard_binding_pressed[kInputActionCount][kBindingSlots] = {};
bool g_controller_button_binding_pressed[kInputActionCount][kBindingSlots] = {};
bool g_controller_axis_binding_pressed[kInputActionCount][kBindingSlots] = {};
// The last position reported for each axis, kept so that axis flags can be recomputed when a
// binding changes without a new motion event.
int16_t g_controller_axis_values[kControllerAxisCount] = {};
// The held state at the last update, used to detect a new press. Only the shortcut actions, those
// after the joypad ones, are tracked here.
bool g_runtime_action_pressed[kInputActionCount] = {};

bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = GBBindingCaptureDevice::none;
// The action and the slot have a meaning only while a capture is active.
GBInputAction g_binding_capture_action = GBInputAction::right;
int32_t g_binding_capture_slot = 0;

namespace {

// The event code tests the type before the code, so this matches no key, button or axis.
constexpr GBInputBinding kUnbound = {GBInputBindingType::none, 0};
constexpr GBInputBinding key(uint16_t scancode) { return {GBInputBindingType::key, scancode}; }
constexpr GBInputBinding button(uint16_t number) { return {GBInputBindingType::button, number}; }
// Each direction of an axis is a binding of its own: axis 0 positive is Right by default and axis
// 0 negative is Left.
constexpr GBInputBinding axis_pos(uint16_t axis) { return {GBInputBindingType::axis_positive, axis}; }
constexpr GBInputBinding axis_neg(uint16_t axis) { return {GBInputBindingType::axis_negative, axis}; }

// A row's position in kDefaults is its action number. The array has a fixed size, so a forgotten
// row would not stop the build; it would shift the later defaults and leave the last row zeroed.
struct DefaultRow {
    GBInputBinding keyboard[kBindingSlots];
    GBInputBinding controller[kBindingSlots];
};

// SDL2 scancodes and game-controller numbers. The game's A sits on the
// controller's east face button and B on the south one, where the console
// has them.
const DefaultRow kDefaults[kInputActionCount] = {
    {{key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_D)}, {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), axis_pos(0)}},
    {{key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_A)}, {button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), axis_neg(0)}},
    {{key(SDL_SCANCODE_UP), key(SDL_SCANCODE_W)}, {button(SDL_CONTROLLER_BUTTON_DPAD_UP), axis_neg(1)}},
    {{key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_S)}, {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), axis_pos(1)}},
    {{key(SDL_SCANCODE_Z), key(SDL_SCANCODE_J)}, {button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)}},
    {{key(SDL_SCANCODE_X), key(SDL_SCANCODE_K)}, {button(SDL_CONTROLLER_BUTTON_A), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)}},
    {{key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_RSHIFT)}, {button(SDL_CONTROLLER_BUTTON_BACK), kUnbound}},
    {{key(SDL_SCANCODE_RETURN), kUnbound}, {button(SDL_CONTROLLER_BUTTON_START), kUnbound}},
    {{key(SDL_SCANCODE_TAB), kUnbound}, {axis_pos(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), kUnbound}},
    {{key(SDL_SCANCODE_GRAVE), kUnbound}, {axis_pos(SDL_CONTROLLER_AXIS_TRIGGERLEFT), kUnbound}},
    {{key(SDL_SCANCODE_F5), kUnbound}, {button(SDL_CONTROLLER_BUTTON_X), kUnbound}},
    {{key(SDL_SCANCODE_F8), kUnbound}, {button(SDL_CONTROLLER_BUTTON_Y), kUnbound}},
    {{key(SDL_SCANCODE_F6), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F7), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F1), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_M), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F10), kUnbound}, {button(SDL_CONTROLLER_BUTTON_LEFTSTICK), kUnbound}},
    {{key(SDL_SCANCODE_F2), kUnbound}, {button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), kUnbound}},
};

}  // namespace

// Clears the pressed flags with the bindings, or a key held during the reset could leave its
// action stuck. The joypad bytes are not rebuilt here; the next poll does that. Nothing is saved
// either.
void set_default_input_bindings() {
    for (int action = 0; action < kInputActionCount; ++action) {
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            g_keyboard_bindings[action][slot] = kDefaults[action].keyboard[slot];
            g_controller_bindings[action][slot] = kDefaults[action].controller[slot];
            g_keyboard_binding_pressed[action][slot] = false;
            g_controller_button_binding_pressed[action][slot] = false;
            g_controller_axis_binding_pressed[action][slot] = false;
        }
        g_runtime_action_pressed[action] = false;
    }
    // A stick held over counts as centred until its next motion event.
    for (int16_t& value : g_controller_axis_values) value = 0;
    g_fast_forward_active = false;
}

// `slot` is not checked and must be below kBindingSlots. With device none no binding changes, but
// the joypad bytes are still rebuilt and the preferences saved.
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding) {
    const int a = static_cast<int>(action);
    if (device == GBBindingCaptureDevice::controller) {
        g_controller_bindings[a][slot] = binding;
        // Both flags go, since the old binding may have been a button or an axis and its release
        // would no longer match this slot.
        g_controller_button_binding_pressed[a][slot] = false;
        g_controller_axis_binding_pressed[a][slot] = false;
        // A stick already past the threshold presses a new axis binding at once.
        update_controller_axis_binding_state();
    } else if (device == GBBindingCaptureDevice::keyboard) {
        g_keyboard_bindings[a][slot] = binding;
        g_keyboard_binding_pressed[a][slot] = false;
    }
    // Clearing a flag may have released a game input, so the bytes must follow.
    update_effective_joypad_state();
    save_runtime_preferences();
}

// The binding is stored before the capture state is reset, because the assignment reads the device
// and slot from it. Without an active capture no binding changes.
void commit_binding_capture(const GBInputBinding& binding) {
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    g_binding_capture_active = false;
    g_binding_capture_device = GBBindingCaptureDevice::none;
    g_binding_capture_slot = 0;
}

// With two keys bound to one action, letting go of one keeps the action held until the other is
// released too.
bool input_action_held(int action) {
    for (int slot = 0; slot < kBindingSlots; ++slot)
        if (g_keyboard_binding_pressed[action][slot] || g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot])
            return true;
    return false;
}
