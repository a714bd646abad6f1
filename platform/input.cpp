// Events and the joypad bytes. For now the handler routes what the window and
// presentation need (quit, close, resize, renderer reset, background and
// foreground); key and controller bindings, shortcuts, input scripts and
// recording arrive with the input work and keep these entry points.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include "input_script.h"
#include "platform_internal.h"

uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

bool handle_runtime_event(const SDL_Event* event, GBContext* ctx) {
    (void)ctx;
    switch (event->type) {
        case SDL_QUIT: return false;
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = true;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND: set_app_suspended(false); return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            g_renderer_reset_pending = true;
            recreate_streaming_texture();
            return true;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
                // Closing the game window quits; another window's close is ignored.
                if (!g_window || event->window.windowID == SDL_GetWindowID(g_window)) return false;
                return true;
            }
            if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
                event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                if (!g_fullscreen) {
                    g_windowed_width = event->window.data1;
                    g_windowed_height = event->window.data2;
                }
                update_game_viewport();
            }
            return true;
        default: return true;
    }
}

namespace {

bool deliver(const SDL_Event& event, GBContext* ctx) {
    if (g_imgui_ready) ImGui_ImplSDL2_ProcessEvent(&event);
    return handle_runtime_event(&event, ctx);
}

}  // namespace

void update_effective_joypad_state() {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (int action = 0; action < 4; ++action)
        if (input_action_held(action)) dpad &= static_cast<uint8_t>(~(1u << action));
    for (int action = 4; action < kJoypadActionCount; ++action)
        if (input_action_held(action)) buttons &= static_cast<uint8_t>(~(1u << (action - 4)));
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // Either the player or the script presses an input.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

void update_controller_axis_binding_state() {
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& b = g_controller_bindings[action][slot];
            const int value = b.code < kControllerAxisCount ? g_controller_axis_values[b.code] : 0;
            bool pressed = false;
            if (b.type == GBInputBindingType::axis_positive) pressed = value >= kControllerAxisThreshold;
            if (b.type == GBInputBindingType::axis_negative) pressed = value <= -kControllerAxisThreshold;
            g_controller_axis_binding_pressed[action][slot] = pressed;
        }
}

extern "C" {

bool gb_platform_poll_events(GBContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (!deliver(event, ctx)) return false;
        while (g_app_suspended && SDL_WaitEvent(&event))
            if (!deliver(event, ctx)) return false;
    }
    evaluate_input_script(ctx);
    update_effective_joypad_state();
    record_live_input(ctx);
    return true;
}

}  // extern "C"
