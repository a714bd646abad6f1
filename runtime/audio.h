// The sound processor. The owner of this module defines GBAudio (192 bytes,
// fixed layout) here.
#pragma once
#include "gb_context.h"

struct GBAudio;
extern "C" {
GBAudio* gb_audio_create(void);
void gb_audio_destroy(GBAudio* apu);
void gb_audio_reset(GBAudio* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(GBAudio* apu);
uint8_t gb_audio_read_pcm34(GBAudio* apu);
size_t gb_audio_state_size(void);
bool gb_audio_save_state(GBAudio* apu, void* dst, size_t size);
bool gb_audio_load_state(GBAudio* apu, const void* src, size_t size);
void gb_audio_get_samples(GBAudio* apu, int16_t* left, int16_t* right);
void gb_audio_div_reset(GBAudio* apu, uint16_t old_div, uint8_t double_speed);
void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cycles, uint8_t double_speed,
                         uint8_t odd_carry);
uint32_t gb_audio_cycles_until_sample(GBAudio* apu);
void gb_audio_set_debug(uint8_t on);
void gb_audio_set_debug_trace(uint8_t on);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);
}
