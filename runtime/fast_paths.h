// Native fast paths for common untranslated code in RAM, HRAM and the I/O
// page. Each either performs exactly one guest instruction at PC (the HRAM
// path: the whole OAM-DMA wait routine) with its full effect and T-cycles and
// returns true, or returns false having changed nothing.
#pragma once
#include "gb_context.h"

extern "C" {
bool tsrt_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool tsrt_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool tsrt_try_execute_ram_stub(GBContext* ctx, uint16_t pc);
// The RAM path given the opcode byte at PC already read through the bus, so
// that the interpreter reads it once whether or not the path takes it.
bool tsrt_try_execute_ram_stub_opcode(GBContext* ctx, uint16_t pc, uint8_t op);
bool tsrt_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, size_t length);
void tsrt_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool with_ff46_write, bool with_delay_load);
bool tsrt_condition_true(GBContext* ctx, uint8_t cc);
uint8_t tsrt_stub_final_read8(GBContext* ctx, uint16_t address, uint32_t cycles);
void tsrt_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint32_t cycles);
}
