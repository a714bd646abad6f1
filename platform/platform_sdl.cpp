// Stub: replaced by the SDL front-end.
#include "gb_platform.h"
extern "C" {
void gb_platform_set_benchmark_mode(int) {}
bool gb_platform_init(int) { return true; }
void gb_platform_register_context(GBContext*) {}
void gb_platform_shutdown(void) {}
int gb_platform_get_exit_action(void) { return 0; }
void gb_platform_get_timing_info(GBTimingInfo* out) { if (out) *out = GBTimingInfo{}; }
bool gb_platform_get_smooth_lcd_transitions(void) { return true; }
void gb_platform_set_smooth_lcd_transitions(int) {}
void gb_platform_render_frame(const uint32_t*) {}
void gb_platform_present_framebuffer(const uint32_t*) {}
void gb_platform_render_lcd_off_frame(void) {}
void gb_platform_set_dump_frames(const char*) {}
void gb_platform_set_dump_present_frames(const char*) {}
void gb_platform_set_screenshot_prefix(const char*) {}
void gb_platform_vsync(uint32_t) {}
bool gb_platform_poll_events(GBContext*) { return true; }
bool gb_platform_set_input_script(const char*) { return true; }
void gb_platform_set_input_record_file(const char*) {}
bool gb_platform_set_persistence_dir(const char*) { return true; }
}
