// Stub: replaced by the interpreter implementation.
#include "fast_paths.h"
extern "C" {
bool tsrt_try_execute_highmem_stub(GBContext*, uint16_t) { return false; }
bool tsrt_try_execute_hram_stub(GBContext*, uint16_t) { return false; }
bool tsrt_try_execute_ram_stub(GBContext*, uint16_t) { return false; }
bool tsrt_match_hram_bytes(GBContext*, uint16_t, const uint8_t*, size_t) { return false; }
void tsrt_execute_oam_dma_wait_loop(GBContext*, uint16_t, bool, bool) {}
bool tsrt_condition_true(GBContext*, uint8_t) { return false; }
uint8_t tsrt_stub_final_read8(GBContext*, uint16_t, uint32_t) { return 0xFF; }
void tsrt_stub_final_write8(GBContext*, uint16_t, uint8_t, uint32_t) {}
}
