// The front-end interface that the program's main function calls.
#pragma once
#include <cstdint>
#include "../runtime/gb_context.h"

struct GBTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_wait_ms;
    uint32_t cycles;
};

extern "C" {
void gb_platform_set_benchmark_mode(int on);
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
void gb_platform_shutdown(void);
int gb_platform_get_exit_action(void);
void gb_platform_get_timing_info(GBTimingInfo* out);
bool gb_platform_get_smooth_lcd_transitions(void);
void gb_platform_set_smooth_lcd_transitions(int on);
void gb_platform_render_frame(const uint32_t* pixels);
void gb_platform_present_framebuffer(const uint32_t* pixels);
void gb_platform_render_lcd_off_frame(void);
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);
void gb_platform_vsync(uint32_t cycles);
bool gb_platform_poll_events(GBContext* ctx);
bool gb_platform_set_input_script(const char* script);
void gb_platform_set_input_record_file(const char* path);
bool gb_platform_set_persistence_dir(const char* path);
}
