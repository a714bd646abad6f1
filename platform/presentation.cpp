// Presentation: the streaming texture, scaling modes and filter, DMG palette
// recolouring, the window title, and the one present routine behind the
// three per-frame calls.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "platform_internal.h"
#include "ppu.h"

// Turns a guest frame of ARGB pixels into a window image: the three extern "C" calls choose a
// pixel source and share one routine, which counts, copies and dumps the frame, then uploads it to
// a streaming texture, draws it into the game viewport, puts the menu or overlay on top and
// presents. The texture and the viewport rectangle are shared state set up by other functions
// here, so a change of scaling mode, window size or filter shows after the matching update
// function has run. The palette is applied during upload, so the kept guest frame holds the
// original colours.
int g_render_scaling_mode = 0;
int g_render_filter_mode = 0;
int g_palette_idx = 0;
const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
const char* const g_scale_names[8] = {"1x (160x144)", "2x (320x288)",  "3x (480x432)",   "4x (640x576)",
                                      "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
const char* const g_palette_names[3] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
// One row per palette index, ARGB, from shade 0 (lightest) to shade 3. Row 0 also serves
// dmg_shade_of as a list of colours to recognise.
const uint32_t g_palettes[3][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},
};
uint32_t g_last_guest_framebuffer[kScreenPixels];
// Until this is set, the repeat calls fall back to the caller's pixels or the LCD-off colour.
// Clearing it is enough to retire the stored frame; the pixels need no wiping.
bool g_last_guest_framebuffer_valid = false;
int g_frame_count = 0;
uint64_t g_present_count = 0;
double g_timing_render_total = 0.0;

namespace {

// Equals shade 0 of palette 0, so dmg_shade_of recognises it and a blank screen follows the chosen
// palette: with index 2 it is drawn as 0xFFFFB000.
constexpr uint32_t kLcdOffColor = 0xFFE0F8D0;
uint32_t g_lcd_off_framebuffer[kScreenPixels];
bool g_lcd_off_framebuffer_filled = false;

// The colours the picture processor gives DMG shades 0..3 (a context-free
// call resolves as DMG), read from it so both sides agree.
struct DmgShades {
    uint32_t colors[4];
    DmgShades() {
        // 0xE4 is 11 10 01 00 in binary, two bits per shade from the low end, so as a DMG palette
        // it maps each shade to itself.
        for (uint8_t shade = 0; shade < 4; ++shade)
            colors[shade] = ppu_rgb555_to_argb(resolve_bg_color(nullptr, nullptr, 0, shade, 0xE4));
    }
};

const DmgShades& picture_processor_shades() {
    // Built on the first call, not during static initialisation, and kept from then on.
    static const DmgShades shades;
    return shades;
}

// Used when a frame is not drawn, so that the previous frame's figures do not stand in for it. The
// running total is left alone.
void zero_render_timings() {
    g_last_timing.upload_ms = 0.0;
    g_last_timing.compose_ms = 0.0;
    g_last_timing.present_ms = 0.0;
    g_last_timing.render_ms = 0.0;
}

void render_frame_internal(const uint32_t* pixels, bool new_guest_frame) {
    if (!pixels) return;
    // Counted before the early returns below, so benchmark and suspended runs advance both
    // counters too.
    g_present_count += 1;
    if (new_guest_frame) {
        g_frame_count += 1;
        // A caller may pass the stored frame itself; memcpy must not be given the same block as
        // source and destination.
        if (pixels != g_last_guest_framebuffer)
            std::memcpy(g_last_guest_framebuffer, pixels, sizeof(g_last_guest_framebuffer));
        g_last_guest_framebuffer_valid = true;
    }
    write_frame_dumps(pixels, new_guest_frame);

    // The order matters: recreate_streaming_texture returns true without making a texture when
    // there is no renderer or in benchmark mode, so both are ruled out first. Past this test
    // g_texture is set.
    if (g_benchmark_mode || g_app_suspended || !g_renderer ||
        ((!g_texture || g_renderer_reset_pending) && !recreate_streaming_texture())) {
        zero_render_timings();
        return;
    }

    const double t_render = now_ms();
    std::string title = window_title_for_present(new_guest_frame, g_frame_count, g_present_count);
    // An empty title means this present is not due for an update, so the window keeps the one it
    // has.
    if (!title.empty() && g_window) SDL_SetWindowTitle(g_window, title.c_str());

    void* texels = nullptr;
    int pitch = 0;
    const bool locked = SDL_LockTexture(g_texture, nullptr, &texels, &pitch) == 0;
    // The upload writes kScreenWidth four-byte pixels into each row, so a shorter pitch would make
    // rows overlap and run past their end.
    if (!locked || !texels || pitch < kScreenWidth * 4) {
        // Nothing safe to write into: this frame is neither uploaded nor drawn.
        if (locked) SDL_UnlockTexture(g_texture);
        zero_render_timings();
        return;
    }
    upload_pixels(pixels, texels, pitch, g_palette_idx);
    SDL_UnlockTexture(g_texture);
    const double t_uploaded = now_ms();

    // The black clear supplies the bars wherever the viewport does not cover the window.
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_game_viewport);
    if (g_imgui_ready) {
        // Both backends must start their frame before ImGui::NewFrame, which uses the display size
        // and input they provide.
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        float d = std::min(io.DisplaySize.x, io.DisplaySize.y);
        // The shorter window side sets the scale, 720 being 1.0, within 0.95 to 1.25: 1080 gives
        // 1.5, cut to 1.25, and 576 gives 0.8, raised to 0.95. A zero size falls back to 1.0.
        float ui_scale = d > 0.0f ? std::min(1.25f, std::max(0.95f, d / 720.0f)) : 1.0f;
        io.FontGlobalScale = ui_scale;
        if (g_show_menu)
            draw_settings_menu(ui_scale);
        else if (g_show_overlay)
            draw_overlay();
        // Runs even when neither menu nor overlay was drawn, because it closes the frame opened by
        // NewFrame.
        ImGui::Render();
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }
    const double t_composed = now_ms();

    SDL_RenderPresent(g_renderer);
    const double t_presented = now_ms();

    g_last_timing.upload_ms = t_uploaded - t_render;
    g_last_timing.compose_ms = t_composed - t_uploaded;
    g_last_timing.present_ms = t_presented - t_composed;
    g_last_timing.render_ms = t_presented - t_render;
    // The total grows by drawn frames only; the early returns above skip it.
    g_timing_render_total += g_last_timing.render_ms;
}

}  // namespace

// Works from its arguments alone. The rectangle is centred and may be larger than the window, in
// which case x or y is negative and the picture is cropped evenly.
SDL_Rect compute_game_viewport(bool has_window, int window_width, int window_height, int mode, int scale) {
    if (!has_window) return SDL_Rect{0, 0, kScreenWidth * scale, kScreenHeight * scale};
    const int W = window_width > 0 ? window_width : kScreenWidth;
    const int H = window_height > 0 ? window_height : kScreenHeight;
    int w, h;
    if (mode == 0) {
        // Whole multiples only: a 500x400 window allows 3 across and 2 down, so k is 2 and the
        // picture is 320x288 at (90, 56). A window smaller than the screen gives 0, which is
        // raised to 1.
        int k = std::min(W / kScreenWidth, H / kScreenHeight);
        if (k == 0) k = 1;
        w = kScreenWidth * k;
        h = kScreenHeight * k;
    } else if (mode == 1 || mode == 2) {
        double sx = W / 160.0, sy = H / 144.0;
        // Fit takes the smaller ratio, fill the larger. For 800x600 the ratios are 5 and about
        // 4.17: fit gives 667x600 with side bars, fill gives 800x720 with y at -60.
        double s = mode == 1 ? std::min(sx, sy) : std::max(sx, sy);
        if (!(s > 0.0)) s = 1.0;
        w = static_cast<int>(160.0 * s + 0.5);
        h = static_cast<int>(144.0 * s + 0.5);
    } else {
        w = W;
        h = H;
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    return SDL_Rect{(W - w) / 2, (H - h) / 2, w, h};
}

// The present routine uses the stored rectangle as it is, so call this after a change of window
// size, scaling mode or scale.
void update_game_viewport() {
    int W = 0, H = 0;
    if (g_window) SDL_GetWindowSize(g_window, &W, &H);
    g_game_viewport = compute_game_viewport(g_window != nullptr, W, H, g_render_scaling_mode, g_scale);
}

bool recreate_streaming_texture() {
    if (!g_renderer || g_benchmark_mode) return true;
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                  kScreenHeight);
    // g_texture is now null and the pending flag is untouched, so the next present tries again.
    if (!g_texture) {
        fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // The scale mode belongs to the texture, so a new one needs the filter set again.
    update_render_filter();
    g_renderer_reset_pending = false;
    return true;
}

void update_render_filter() {
    if (!g_renderer || !g_texture) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// In fullscreen this records the windowed size without touching the window. A scale of 3 stores
// 480x432.
void apply_window_scale_preset() {
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    if (g_window && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

// Limits title changes to every 60th guest frame, or every 30th present when repeating. An empty
// result means no change. With no guest frame yet, present 90 reads "Starting... (3)".
std::string window_title_for_present(bool new_guest_frame, int frame_count, uint64_t present_count) {
    char title[96];
    if (new_guest_frame) {
        if (frame_count % 60 != 0) return {};
        snprintf(title, sizeof title, "Tessaline - Frame %d", frame_count);
    } else {
        if (present_count % 30 != 0) return {};
        if (frame_count > 0)
            snprintf(title, sizeof title, "Tessaline - Frame %d (Working...)", frame_count);
        else
            snprintf(title, sizeof title, "Tessaline - Starting... (%llu)",
                     static_cast<unsigned long long>(present_count / 30));
    }
    return title;
}

// Returns 0 to 3 for an exact match with either the picture processor's colours or palette 0, and
// -1 for other pixels, which the upload then leaves as they are.
int dmg_shade_of(uint32_t pixel) {
    const DmgShades& shades = picture_processor_shades();
    for (int shade = 0; shade < 4; ++shade)
        if (pixel == shades.colors[shade] || pixel == g_palettes[0][shade]) return shade;
    return -1;
}

void upload_pixels(const uint32_t* pixels, void* dst, int pitch, int palette) {
    auto* out = static_cast<uint8_t*>(dst);
    const bool recolour = palette > 0 && palette < 3;
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint32_t* src = pixels + y * kScreenWidth;
        // Rows are placed by pitch, which may be wider than the pixels, so the frame cannot be
        // copied as one block.
        auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * static_cast<size_t>(pitch));
        if (!recolour) {
            std::memcpy(row, src, kScreenWidth * sizeof(uint32_t));
            continue;
        }
        for (int x = 0; x < kScreenWidth; ++x) {
            int shade = dmg_shade_of(src[x]);
            // With palette 1, 0xFF88C070 is shade 1 and becomes 0xFFAAAAAA.
            row[x] = shade < 0 ? src[x] : g_palettes[palette][shade];
        }
    }
}

void reset_presentation_state() {
    g_frame_count = 0;
    g_present_count = 0;
    g_last_guest_framebuffer_valid = false;
}

extern "C" {

void gb_platform_render_frame(const uint32_t* pixels) { render_frame_internal(pixels, true); }

void gb_platform_present_framebuffer(const uint32_t* pixels) {
    // A repeat prefers the last guest frame; the caller's pixels matter only before the first one.
    // It passes false, so the guest frame count stays put.
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : pixels, false);
}

void gb_platform_render_lcd_off_frame(void) {
    if (!g_lcd_off_framebuffer_filled) {
        std::fill(std::begin(g_lcd_off_framebuffer), std::end(g_lcd_off_framebuffer), kLcdOffColor);
        g_lcd_off_framebuffer_filled = true;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

}  // extern "C"
