// Events, shortcuts and the joypad bytes. One poll drains SDL's queue, turns
// key and controller events into binding states, runs the shortcuts, applies
// the input script and records live input; all between emulation slices, so
// the game never sees a half-updated joypad.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <string>
#include "input_script.h"
#include "platform_internal.h"
#include "port_module.h"

// Joypad bytes are active low: a clear bit is a pressed input, and 0xFF is nothing pressed. An
// event travels from the poll through deliver and handle_runtime_event to a key, button or axis
// handler, which updates the pressed flags of the matching bindings. finish_input_event then
// rebuilds the bytes from the flags, runs shortcuts, offers new presses to the port panel and may
// raise the joypad interrupt. Player and script keep separate bytes, so that releasing an input on
// one side does not release it on the other.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

namespace {

// Bit 4 of the interrupt flag register, which is io[0x0F].
constexpr uint8_t kJoypadInterruptBit = 0x10;
constexpr uint8_t kGuideButton = SDL_CONTROLLER_BUTTON_GUIDE;

// Port action codes the front-end sends.
constexpr uint32_t kPortTogglePanel = 0;
constexpr uint32_t kPortF3 = 10;

// The empty initialiser zeroes the fields not set here.
void send_port_action(GBContext* ctx, uint32_t action) {
    GBPortInput input{};
    input.action = action;
    input.value = 1;
    (void)tsrt_port_input(ctx, &input);
}

// Needs a valid io pointer. The event path ensures it: without one, joyp is 0xFF, which selects
// neither half of the joypad, and finish_input_event never gets here. Clearing `halted` lets a CPU
// that is waiting in HALT run on.
void raise_joypad_interrupt(GBContext* ctx) {
    ctx->io[0x0F] |= kJoypadInterruptBit;
    if (ctx->halted) ctx->halted = 0;
}

// Leaves the binding tables as they were. The captured action need not be reset, since
// commit_binding_capture reads it only while a capture is active.
void cancel_binding_capture() {
    g_binding_capture_active = false;
    g_binding_capture_device = GBBindingCaptureDevice::none;
    g_binding_capture_slot = 0;
}

// `slot` counts from 0, while the status text counts from 1.
void select_savestate_slot(int slot) {
    g_savestate_slot = slot;
    g_savestate_status = "Selected slot " + std::to_string(slot + 1);
    save_runtime_preferences();
}

// Called once per press, by update_runtime_action_state when an action goes from released to held.
void run_shortcut(GBInputAction action, GBContext* ctx) {
    switch (action) {
        case GBInputAction::toggle_max_speed: g_max_speed_mode = !g_max_speed_mode; break;
        case GBInputAction::save_state: save_savestate_slot(ctx, g_savestate_slot); break;
        case GBInputAction::load_state: load_savestate_slot(ctx, g_savestate_slot); break;
        // Adding 9 steps back by one without a negative remainder: slot 3 gives 12 % 10 = 2, and
        // slot 0 wraps to 9.
        case GBInputAction::previous_state_slot: select_savestate_slot((g_savestate_slot + 9) % 10); break;
        case GBInputAction::next_state_slot: select_savestate_slot((g_savestate_slot + 1) % 10); break;
        case GBInputAction::toggle_overlay: g_show_overlay = !g_show_overlay; break;
        case GBInputAction::toggle_mute:
            g_audio_muted.store(!g_audio_muted.load());
            save_runtime_preferences();
            break;
        case GBInputAction::toggle_menu: g_show_menu = !g_show_menu; break;
        case GBInputAction::toggle_port_ui:
            if (ctx) send_port_action(ctx, kPortTogglePanel);
            break;
        default: break;  // fast forward acts while held, not on the edge
    }
}

// What follows every key, controller-button and controller-axis event once
// the binding flags changed. `wakes` says whether this event may raise the
// joypad interrupt (a fresh key-down, a button-down, any axis motion).
void finish_input_event(GBContext* ctx, uint8_t joyp, uint8_t previous_dpad, uint8_t previous_buttons,
                        bool wakes) {
    // The order matters. The bytes must be rebuilt first, because the port check compares them
    // with the previous ones. Shortcuts run before that check, so they work even while the panel
    // captures input. A captured press ends here and raises no interrupt.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    const bool captured = dispatch_captured_port_input(ctx, previous_dpad, previous_buttons);
    if (!ctx || captured || !wakes) return;
    // The select bits are active low too: bit 4 clear selects the d-pad, bit 5 clear the buttons.
    // With joyp 0x20 only a d-pad press can raise the interrupt.
    const bool dpad_selected = !(joyp & 0x10), buttons_selected = !(joyp & 0x20);
    // Finds bits that went from 1 to 0, that is, new presses. Right going down turns 0xFF into
    // 0xFE, and 0xFF & ~0xFE & 0x0F is 0x01; a release gives 0.
    const bool dpad_press = (previous_dpad & ~g_joypad_dpad & 0x0F) != 0;
    const bool button_press = (previous_buttons & ~g_joypad_buttons & 0x0F) != 0;
    if ((dpad_press && dpad_selected) || (button_press && buttons_selected)) raise_joypad_interrupt(ctx);
}

void handle_key(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t joyp) {
    const bool down = key.type == SDL_KEYDOWN;
    const bool fresh_down = down && key.repeat == 0;
    const SDL_Scancode scancode = key.keysym.scancode;
    switch (scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            // Returning before the binding loop keeps Alt+Enter from also pressing Start. The
            // key's release is not caught here and goes on to the loop, so a Return that was
            // already held as Start is let go.
            if (down && ctx && (key.keysym.mod & KMOD_ALT)) {
                // The fullscreen switch; its repeats press nothing either.
                if (fresh_down) set_fullscreen_enabled(!g_fullscreen);
                return;
            }
            break;  // otherwise an ordinary key (Return is Start's default)
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK:
            // Escape never reaches the binding loop, on press or release, so the menu key keeps
            // working whatever is bound.
            if (fresh_down) g_show_menu = !g_show_menu;
            return;
        case SDL_SCANCODE_F2:
            // F2 is also the default key of the panel's bindable action. Returning here keeps one
            // press from toggling the panel twice.
            if (fresh_down && ctx) send_port_action(ctx, kPortTogglePanel);
            return;
        case SDL_SCANCODE_F3:
            if (fresh_down && ctx) send_port_action(ctx, kPortF3);
            return;
        default: break;  // F1 too: it is the overlay's default binding
    }
    // Must be taken before the flags change; finish_input_event finds new presses by comparing
    // against these copies.
    const uint8_t previous_dpad = g_joypad_dpad, previous_buttons = g_joypad_buttons;
    // One key may serve several actions, so the search does not stop at the first match. A repeat
    // sets a flag that is already set and changes nothing.
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& b = g_keyboard_bindings[action][slot];
            if (b.type == GBInputBindingType::key && b.code == scancode) g_keyboard_binding_pressed[action][slot] = down;
        }
    finish_input_event(ctx, joyp, previous_dpad, previous_buttons, fresh_down);
}

void handle_controller_button(const SDL_ControllerButtonEvent& button, GBContext* ctx, uint8_t joyp) {
    const bool down = button.type == SDL_CONTROLLERBUTTONDOWN;
    // Fixed to the menu, like Escape on the keyboard. The release is swallowed as well.
    if (button.button == kGuideButton) {
        if (down) g_show_menu = !g_show_menu;
        return;
    }
    const uint8_t previous_dpad = g_joypad_dpad, previous_buttons = g_joypad_buttons;
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& b = g_controller_bindings[action][slot];
            if (b.type == GBInputBindingType::button && b.code == button.button)
                g_controller_button_binding_pressed[action][slot] = down;
        }
    finish_input_event(ctx, joyp, previous_dpad, previous_buttons, down);
}

void handle_controller_axis(const SDL_ControllerAxisEvent& axis, GBContext* ctx, uint8_t joyp) {
    const uint8_t previous_dpad = g_joypad_dpad, previous_buttons = g_joypad_buttons;
    // The value is stored before the flags are recomputed, since
    // update_controller_axis_binding_state works from the stored positions and not from the event.
    if (axis.axis < kControllerAxisCount) g_controller_axis_values[axis.axis] = axis.value;
    update_controller_axis_binding_state();
    // Every motion may wake the game, yet a stick that merely moves further past the threshold
    // changes no bit, so finish_input_event sees no new press.
    finish_input_event(ctx, joyp, previous_dpad, previous_buttons, true);
}

// While a capture runs, only the capture's device completes or cancels it;
// no input reaches the game, the shortcuts or the port panel.
void handle_capture_input(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: {
            // A key already held when the capture began sends repeats, and those must not be taken
            // as the chosen key.
            if (g_binding_capture_device != GBBindingCaptureDevice::keyboard || event.key.repeat) return;
            const SDL_Scancode scancode = event.key.keysym.scancode;
            if (scancode == SDL_SCANCODE_ESCAPE || scancode == SDL_SCANCODE_AC_BACK) {
                cancel_binding_capture();
                return;
            }
            commit_binding_capture({GBInputBindingType::key, static_cast<uint16_t>(scancode)});
            return;
        }
        case SDL_CONTROLLERAXISMOTION:
            if (g_binding_capture_device != GBBindingCaptureDevice::controller) return;
            // The direction is part of the binding, so the two halves of one axis can serve
            // different actions. A push short of the threshold leaves the capture waiting.
            if (event.caxis.value >= kControllerAxisThreshold)
                commit_binding_capture({GBInputBindingType::axis_positive, event.caxis.axis});
            else if (event.caxis.value <= -kControllerAxisThreshold)
                commit_binding_capture({GBInputBindingType::axis_negative, event.caxis.axis});
            return;
        case SDL_CONTROLLERBUTTONDOWN:
            if (g_binding_capture_device != GBBindingCaptureDevice::controller) return;
            if (event.cbutton.button == kGuideButton) {
                cancel_binding_capture();
                return;
            }
            commit_binding_capture({GBInputBindingType::button, event.cbutton.button});
            return;
        default: return;
    }
}

// Names the events a running capture withholds from normal handling. Window, device and quit
// events are still handled as usual meanwhile.
bool is_input_event(Uint32 type) {
    return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_CONTROLLERAXISMOTION ||
           type == SDL_CONTROLLERBUTTONDOWN || type == SDL_CONTROLLERBUTTONUP;
}

// ImGui sees the event first, but its answer is not used, so input given to the menu also reaches
// the bindings.
bool deliver(const SDL_Event& event, GBContext* ctx) {
    if (g_imgui_ready) ImGui_ImplSDL2_ProcessEvent(&event);
    return handle_runtime_event(&event, ctx);
}

}  // namespace

// Returns false only for a request to quit; an event that is ignored or used up still gives true.
bool handle_runtime_event(const SDL_Event* event, GBContext* ctx) {
    // 0xFF stands in when there is no register to read. It selects neither half of the joypad, so
    // no interrupt can follow.
    const uint8_t joyp = ctx && ctx->io ? ctx->io[0x00] : 0xFF;
    if (event->type == SDL_QUIT) return false;
    // Without a g_window, a close event counts as a quit.
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE) {
        // Closing the game window quits; another window's close is ignored.
        return g_window && event->window.windowID != SDL_GetWindowID(g_window);
    }
    if (g_binding_capture_active && is_input_event(event->type)) {
        // Releases are not the capture's: what was held when it began (the
        // menu's activate button is also the game's B) lets go as usual.
        if (event->type == SDL_KEYUP)
            handle_key(event->key, ctx, joyp);
        else if (event->type == SDL_CONTROLLERBUTTONUP)
            handle_controller_button(event->cbutton, ctx, joyp);
        else if (event->type == SDL_CONTROLLERAXISMOTION && event->caxis.value > -kControllerAxisThreshold &&
                 event->caxis.value < kControllerAxisThreshold)
            handle_controller_axis(event->caxis, ctx, joyp);  // back inside the dead zone
        else
            handle_capture_input(*event);
        return true;
    }
    switch (event->type) {
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = true;
                refresh_audio_device_pause_state();
            }
            break;
        case SDL_APP_DIDENTERFOREGROUND: set_app_suspended(false); break;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
                event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // A fullscreen resize must not overwrite the remembered windowed size.
                if (!g_fullscreen) {
                    g_windowed_width = event->window.data1;
                    g_windowed_height = event->window.data2;
                }
                update_game_viewport();
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: handle_key(event->key, ctx, joyp); break;
        case SDL_CONTROLLERAXISMOTION: handle_controller_axis(event->caxis, ctx, joyp); break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: handle_controller_button(event->cbutton, ctx, joyp); break;
        case SDL_CONTROLLERDEVICEADDED:
            // In the added event `which` is a device index, but in the removed and remapped events
            // it is an instance id. That is why opening takes it directly and the other two cases
            // compare it with the active controller's id. A controller added while one is open is
            // left alone.
            if (!g_controller) open_controller_index(event->cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (g_controller && active_controller_instance_id() == event->cdevice.which) {
                // The old controller's state is cleared before another is opened, so a button held
                // at the unplugging does not stay pressed.
                clear_controller_state();
                open_first_available_controller();
                update_runtime_action_state(ctx);  // a trigger held for fast forward lets go too
            }
            break;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && active_controller_instance_id() == event->cdevice.which) refresh_controller_profile();
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // A device reset can invalidate textures, so the streaming texture is made again.
            g_renderer_reset_pending = true;
            recreate_streaming_texture();
            break;
        case SDL_AUDIODEVICEADDED:
            if (!event->adevice.iscapture) refresh_audio_output_devices();
            break;
        case SDL_AUDIODEVICEREMOVED:
            if (!event->adevice.iscapture) {
                refresh_audio_output_devices();
                // Losing some other output only refreshes the list; the device is reopened when
                // the lost one is the one in use. An id of 0 means that none is open.
                if (g_audio_device != 0 && g_audio_device == event->adevice.which) reopen_audio_output_device(true);
            }
            break;
        default: break;
    }
    return true;
}

// Compares each shortcut's held state with the one kept from the last call and runs it on the
// change to held, so a key held down acts once. Fast forward instead follows the held state
// directly.
void update_runtime_action_state(GBContext* ctx) {
    // Read before the loop, because both the max speed shortcut and fast forward can change the
    // effective speed.
    const int speed_before = effective_speed_percent();
    for (int action = kJoypadActionCount; action < kInputActionCount; ++action) {
        const bool held = input_action_held(action);
        if (held && !g_runtime_action_pressed[action]) run_shortcut(static_cast<GBInputAction>(action), ctx);
        g_runtime_action_pressed[action] = held;
    }
    g_fast_forward_active = g_runtime_action_pressed[static_cast<int>(GBInputAction::fast_forward)];
    // Samples made for the old speed would play late or stretched.
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// Recomputes every axis flag from the stored positions, so it also works without an event, as when
// assign_binding_slot has just changed a binding.
void update_controller_axis_binding_state() {
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& b = g_controller_bindings[action][slot];
            // The bound keeps a large code from reading past the array. A button's code may still
            // pick some axis value here, but the type tests below then leave the flag false.
            const int value = b.code < kControllerAxisCount ? g_controller_axis_values[b.code] : 0;
            bool pressed = false;
            if (b.type == GBInputBindingType::axis_positive) pressed = value >= kControllerAxisThreshold;
            if (b.type == GBInputBindingType::axis_negative) pressed = value <= -kControllerAxisThreshold;
            g_controller_axis_binding_pressed[action][slot] = pressed;
        }
}

// The action numbers give the bits: 0 to 3 are d-pad bits 0 to 3, and 4 to 7 are button bits 0 to
// 3. Holding only B, action 5, clears bit 1 and gives buttons 0xFD.
void update_effective_joypad_state() {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (int action = 0; action < 4; ++action)
        if (input_action_held(action)) dpad &= static_cast<uint8_t>(~(1u << action));
    for (int action = 4; action < kJoypadActionCount; ++action)
        if (input_action_held(action)) buttons &= static_cast<uint8_t>(~(1u << (action - 4)));
    // The player's bytes are kept apart from the merged ones, which also contain the script's
    // presses.
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // Either the player or the script presses an input.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

// Returns true when the port panel has taken the input, which also tells finish_input_event to
// raise no interrupt. It expects freshly rebuilt joypad bytes and the ones from before the event.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t previous_dpad, uint8_t previous_buttons) {
    if (!ctx) return false;
    GBPortSnapshot snapshot;
    tsrt_port_snapshot(&snapshot, ctx);
    if (snapshot.captures_input != 1) return false;
    // New presses only, in this order; Select and Start stay with the game.
    static const struct {
        bool dpad;
        uint8_t bit;
        uint32_t action;
    } kForwarded[] = {{true, 0x01, 5}, {true, 0x02, 4}, {true, 0x04, 2}, {true, 0x08, 3},
                      {false, 0x01, 6}, {false, 0x02, 7}};
    for (const auto& f : kForwarded) {
        const uint8_t before = f.dpad ? previous_dpad : previous_buttons;
        const uint8_t now = f.dpad ? g_joypad_dpad : g_joypad_buttons;
        // Set before and clear now means just pressed, as the bytes are active low. An input that
        // stays held is not sent again by this comparison.
        if ((before & f.bit) && !(now & f.bit)) send_port_action(ctx, f.action);
    }
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

extern "C" {

// A quit returns at once, leaving later events in the queue and skipping the script and the
// recording for this poll.
bool gb_platform_poll_events(GBContext* ctx) {
    // Headless runs read no SDL events, but the input script below still drives the joypad.
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (!deliver(event, ctx)) return false;
        // While the app is suspended, this blocks the thread until an event arrives instead of
        // spinning, and it goes on until an event ends the suspension.
        while (g_app_suspended && SDL_WaitEvent(&event))
            if (!deliver(event, ctx)) return false;
    }
    // The script goes before the merge so that its changes count in this same poll, and the
    // recording comes last so that it follows both.
    evaluate_input_script(ctx);
    update_effective_joypad_state();
    record_live_input(ctx);
    return true;
}

}  // extern "C"
