// Runtime preferences: the stored settings start at their defaults at every
// init. Reading and writing the file arrive with the preferences work.
#include "platform_internal.h"

int g_savestate_slot = 0;
std::string g_savestate_status;

void load_runtime_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_latency_ms = 80;
    g_audio_volume_percent = 100;
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;
    update_effective_joypad_state();
}

void save_runtime_preferences() {}
