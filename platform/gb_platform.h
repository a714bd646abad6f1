// The front-end interface that the program's main function calls, all on the
// main thread: setters while options are parsed, then init, registration of
// the context, the per-frame calls, and shutdown.
#pragma once
#include <cstdint>
#include "../runtime/gb_context.h"

// Timings of the last render and the last pacing call, in milliseconds of the
// performance counter.
struct GBTimingInfo {
    double upload_ms;      // texture lock, fill and unlock
    double compose_ms;     // clear, picture copy, menu or overlay, draw data
    double present_ms;     // SDL_RenderPresent
    double render_ms;      // the whole render
    double vsync_wait_ms;  // the last pacing call; 0 when it did not pace
    uint32_t cycles;       // T-cycles the last pacing call covered
};

extern "C" {
// Headless mode (no window, sound device, drawing or pacing); before init.
void gb_platform_set_benchmark_mode(int on);
// Scale 1..8 sets the window size 160*scale by 144*scale; false on failure.
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
void gb_platform_shutdown(void);
int gb_platform_get_exit_action(void);
void gb_platform_get_timing_info(GBTimingInfo* out);
bool gb_platform_get_smooth_lcd_transitions(void);
void gb_platform_set_smooth_lcd_transitions(int on);
// A finished guest frame of 160x144 0xAARRGGBB pixels.
void gb_platform_render_frame(const uint32_t* pixels);
// Re-presents the kept guest frame (or `pixels` before there is one).
void gb_platform_present_framebuffer(const uint32_t* pixels);
// Re-presents the kept guest frame, or a blank LCD before there is one.
void gb_platform_render_lcd_off_frame(void);
// Comma-separated guest frame numbers to dump (at most 100); prefix of files.
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);
// Holds the thread for the wall time of `cycles` (0: one frame) at the speed.
void gb_platform_vsync(uint32_t cycles);
// Handles pending events; false when the user asked to quit.
bool gb_platform_poll_events(GBContext* ctx);
bool gb_platform_set_input_script(const char* script);
void gb_platform_set_input_record_file(const char* path);
bool gb_platform_set_persistence_dir(const char* path);
// A directory of one cartridge's own inside the persistence directory (one
// name, no separators), where its battery, clock and slot files go; made when
// something is first saved there. Null or empty: none. False for a name
// that is not one plain component.
bool gb_platform_set_persistence_subdir(const char* name);
}
