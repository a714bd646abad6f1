// Front-end start-up and shutdown in both modes (window or headless), the
// exit action, context registration, the timing record, the smooth-slow-frames
// switch and the two window-state operations.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform_internal.h"

// Start-up flows through gb_platform_init, which resets the shared front-end state and then takes
// one of two paths: a headless one that starts only SDL's timer, or init_normal_mode, which opens
// the controller, audio, window, renderer, Dear ImGui and streaming texture in that order. The
// benchmark flag picks the path, so it has to be set before init. Teardown runs against creation
// order, and its helpers skip whatever was not created, so failed starts and gb_platform_shutdown
// share them.
bool g_benchmark_mode = false;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
int g_scale = 5;
int g_windowed_width = 800;
int g_windowed_height = 720;
SDL_Rect g_game_viewport = {0, 0, 800, 720};
bool g_fullscreen = false;
bool g_app_suspended = false;
bool g_renderer_reset_pending = false;
uint8_t g_exit_action = 0;
GBContext* g_registered_ctx = nullptr;
bool g_smooth_lcd_transitions = true;
GBTimingInfo g_last_timing = {};
bool g_imgui_ready = false;

// The comparison is case-sensitive and covers the whole string, so "True" or "1 " does not select
// headless mode. An unset variable arrives as null and gives false.
bool benchmark_env_value_selects(const char* value) {
    if (!value) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "ON", "on"};
    for (const char* on : kOn)
        if (std::strcmp(value, on) == 0) return true;
    return false;
}

int clamp_window_scale(int scale) {
    if (scale < 2) return 1;
    if (scale > 8) return 8;
    return scale;
}

// The counter becomes a double before the multiplication, so a large reading cannot wrap 64 bits.
// At 10,000,000 ticks per second, a reading of 25,000,000 gives 2500.0.
double counter_to_ms(uint64_t counter, uint64_t frequency) {
    if (frequency == 0) return 0.0;
    return static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

double now_ms() {
    uint64_t counter = SDL_GetPerformanceCounter();
    return counter_to_ms(counter, SDL_GetPerformanceFrequency());
}

namespace {

// SDL textures belong to their renderer and the renderer draws to the window, hence this order.
// Each handle is nulled, so a second call or a partly built start does nothing extra.
void destroy_renderer_and_window() {
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = nullptr;
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

// Has to run while the renderer still exists, because the renderer backend frees its font texture
// here. Both backends keep their data in the ImGui context, so the context goes last.
void shutdown_imgui() {
    if (!g_imgui_ready) return;
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_imgui_ready = false;
}

bool init_normal_mode() {
    fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Loaded after gb_platform_init's resets and before the devices and window are opened, so
    // those steps find the stored settings in memory.
    load_runtime_preferences();
    fprintf(stderr, "[SDL] SDL initialized.\n");

    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    fprintf(stderr, "[SDL] Creating window...\n");
    g_window = SDL_CreateWindow("Tessaline", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!g_window) {
        fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, kScreenWidth, kScreenHeight);

    fprintf(stderr, "[SDL] Creating renderer...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        // Reached only when no accelerated renderer could be made; the start fails only if this
        // one fails too.
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        destroy_renderer_and_window();
        SDL_Quit();
        return false;
    }
    update_render_filter();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Both windows are placed every frame; no settings file is read or
    // written (Dear ImGui's default would drop imgui.ini into the cwd).
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForSDLRenderer(g_window);
    ImGui_ImplSDLRenderer_Init(g_renderer);
    // Set once the context and both backends exist, so shutdown_imgui does nothing after an
    // earlier failure.
    g_imgui_ready = true;

    if (!recreate_streaming_texture()) {
        shutdown_imgui();
        destroy_renderer_and_window();
        SDL_Quit();
        return false;
    }
    update_game_viewport();
    return true;
}

}  // namespace

void set_app_suspended(bool suspended) {
    if (suspended == g_app_suspended) return;
    // Stored before the audio pause state is refreshed, so that the refresh works from the new
    // value. While it is true, gb_platform_vsync returns without waiting.
    g_app_suspended = suspended;
    refresh_audio_device_pause_state();
    if (!suspended) {
        if (g_window) update_game_viewport();
        // Resuming only requests the renderer reset through this flag; suspending leaves the flag
        // alone.
        g_renderer_reset_pending = true;
    }
}

void set_fullscreen_enabled(bool enabled) {
    if (!g_window || enabled == g_fullscreen) return;
    if (enabled) {
        // The size is read before the switch, since afterwards the window has the desktop's size.
        // Leaving fullscreen restores it.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        // The flag changes only when SDL reports success, so a refused switch leaves it matching
        // the real window.
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = true;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = false;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

extern "C" {

void gb_platform_set_benchmark_mode(int on) { g_benchmark_mode = on != 0; }

bool gb_platform_init(int scale) {
    // The environment is consulted only when the flag is still false, so
    // gb_platform_set_benchmark_mode(0) does not override a variable that selects headless mode.
    if (!g_benchmark_mode) g_benchmark_mode = benchmark_env_value_selects(SDL_getenv("TESSALINE_BENCHMARK"));

    g_scale = clamp_window_scale(scale);
    // Uses the clamped scale: 5 gives 800 by 720, while 12 becomes 8 and gives 1280 by 1152.
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    g_exit_action = 0;
    // Joypad bits are active low, so 0xFF means nothing is held. All four bytes must be set before
    // update_effective_joypad_state combines them below.
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    g_fullscreen = false;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_binding_capture_active = false;
    g_binding_capture_device = GBBindingCaptureDevice::none;
    update_effective_joypad_state();
    reset_presentation_state();
    g_last_timing = GBTimingInfo{};

    if (g_benchmark_mode) {
        // Headless: no display or sound device is touched, whatever the host has.
        if (!SDL_getenv("SDL_VIDEODRIVER")) SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        // A driver already named in the environment is kept. Both variables are set before
        // SDL_Init so that SDL finds them whenever it starts those subsystems.
        if (!SDL_getenv("SDL_AUDIODRIVER")) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        load_runtime_preferences();
        return true;
    }
    return init_normal_mode();
}

// The context is remembered but not owned: shutdown drops the pointer without freeing it. Sound
// and the battery and clock files get handlers; the serial slot stays null.
void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    GBPlatformCallbacks callbacks{};
    callbacks.reserved0 = nullptr;
    callbacks.audio_sample = on_audio_sample;
    callbacks.reserved2 = nullptr;
    callbacks.serial_byte = nullptr;
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    gb_set_platform_callbacks(ctx, &callbacks);
}

// Also works after a headless run, where the window handles are null and g_imgui_ready is false.
// SDL_Quit comes last because the steps before it still call into SDL.
void gb_platform_shutdown(void) {
    close_input_record_file();
    close_audio_output_device();
    clear_audio_output_devices();
    clear_controller_state();
    g_binding_capture_active = false;
    g_binding_capture_device = GBBindingCaptureDevice::none;
    shutdown_imgui();
    destroy_renderer_and_window();
    g_registered_ctx = nullptr;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    SDL_Quit();
}

// Shutdown does not clear this value, so it can still be read afterwards; the next
// gb_platform_init sets it to 0.
int gb_platform_get_exit_action(void) { return g_exit_action; }

// Copies the record of the latest gb_platform_vsync call, or zeros if none has run since init. A
// null pointer is ignored.
void gb_platform_get_timing_info(GBTimingInfo* out) {
    if (out) *out = g_last_timing;
}

bool gb_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }

void gb_platform_set_smooth_lcd_transitions(int on) { g_smooth_lcd_transitions = on != 0; }

}  // extern "C"
