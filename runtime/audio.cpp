// Stub: replaced by the sound-processor implementation.
#include "audio.h"
extern "C" {
GBAudio* gb_audio_create(void) { return nullptr; }
void gb_audio_destroy(GBAudio*) {}
void gb_audio_reset(GBAudio*) {}
uint8_t gb_audio_read(GBContext*, uint16_t) { return 0xFF; }
void gb_audio_write(GBContext*, uint16_t, uint8_t) {}
uint8_t gb_audio_read_pcm12(GBAudio*) { return 0; }
uint8_t gb_audio_read_pcm34(GBAudio*) { return 0; }
size_t gb_audio_state_size(void) { return 192; }
bool gb_audio_save_state(GBAudio*, void*, size_t) { return false; }
bool gb_audio_load_state(GBAudio*, const void*, size_t) { return false; }
void gb_audio_get_samples(GBAudio*, int16_t* l, int16_t* r) { if (l) *l = 0; if (r) *r = 0; }
void gb_audio_div_reset(GBAudio*, uint16_t, uint8_t) {}
void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, uint8_t, uint8_t) {}
uint32_t gb_audio_cycles_until_sample(GBAudio*) { return 0xFFFFFFFFu; }
void gb_audio_set_debug(uint8_t) {}
void gb_audio_set_debug_trace(uint8_t) {}
void gb_audio_set_debug_capture_seconds(uint32_t) {}
}
