// Stub: replaced by the audio-statistics implementation.
#include "audio_stats.h"
#include <cstring>
extern "C" {
GBAudioStats g_audio_stats = {};
void audio_stats_init(void) { memset(&g_audio_stats, 0, sizeof g_audio_stats); g_audio_stats.enabled = 1; }
void audio_stats_set_log_to_console(int on) { g_audio_stats.log_to_console = uint8_t(on); }
void audio_stats_tick(uint64_t) {}
void audio_stats_print(void) {}
void audio_stats_update_buffer(uint32_t, uint32_t, uint32_t) {}
const char* audio_stats_get_summary(void) { return ""; }
}
