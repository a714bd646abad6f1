// The dispatch loop: turns the guest program counter into work, one unit at
// a time (a native fast path, translated code through a page dispatcher, or
// the interpreter through the fallback), until the context says to stop.
// It is the same for every program; what a program translated is reached
// through its QuorlinProgram record (the interpreter-only program has none).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "../runtime/cartridge.h"
#include "../runtime/dispatch.h"
#include "../runtime/fallback.h"
#include "../runtime/fast_paths.h"
#include "../runtime/memory_bus.h"
#include "../runtime/sha256.h"
#include "../runtime/tick.h"
#include "../runtime/trace.h"
#include "quorlin_program.h"

namespace {

// The byte at FF80 + i as the processor would read it: directly while no OAM
// DMA runs, through the bus while one does (decided anew for every byte).
inline uint8_t hram_byte(GBContext* ctx, unsigned i) {
    if (!ctx->dma.active) return ctx->hram[i];
    return gb_read8(ctx, (uint16_t)(0xFF80 + i));
}

bool hram_holds_routine(GBContext* ctx, const QuorlinProgram* prog) {
    for (unsigned i = 0; i < 10; i++)
        if (hram_byte(ctx, i) != prog->hram_image[i]) return false;
    return true;
}

void to_hex(const uint8_t d[32], char out[65]) {
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[i * 2] = hex[d[i] >> 4];
        out[i * 2 + 1] = hex[d[i] & 15];
    }
    out[64] = 0;
}

}  // namespace

extern "C" {

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    const QuorlinProgram* prog = Quorlin_program();
    ctx->pc = pc;
    for (;;) {
        // After the HALT bug the next byte must be read twice, which only the
        // interpreter does: gb_step hands it there.
        if (ctx->stopped || ctx->halted || ctx->halt_bug) return;
        uint16_t PC = ctx->pc;
        uint16_t bank = tsrt_rom_bank_at(ctx, PC);
        if (tsrt_instruction_limit != 0) {
            if (tsrt_instruction_count >= tsrt_instruction_limit) {
                if (!tsrt_instruction_limit_reached)
                    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                                 (unsigned long long)tsrt_instruction_limit);
                tsrt_instruction_limit_reached = 1;
                ctx->stopped = 1;
                return;
            }
            tsrt_instruction_count++;
        }
        if (ctx->trace_entries_enabled == 1) tsrt_log_trace(ctx, bank, PC);
        if (tsrt_trace_enabled == 1) std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", PC, bank);

        if (tsrt_try_execute_hram_stub(ctx, PC)) {
        } else if (tsrt_try_execute_highmem_stub(ctx, PC) || tsrt_try_execute_ram_stub(ctx, PC)) {
        } else if (PC >= 0xFF80 && PC <= 0xFF89 && prog->hram_offsets_mask && hram_holds_routine(ctx, prog) &&
                   (prog->hram_offsets_mask >> (PC - 0xFF80) & 1) && prog->pages && prog->pages[0xFF]) {
            prog->pages[0xFF](ctx, PC, bank);
        } else if (PC >= 0xFF80 && PC <= 0xFFFE) {
            tsrt_execute_dispatch_fallback(ctx, bank, PC, GB_FALLBACK_WRITABLE_HRAM, 0);
        } else if (prog->pages && prog->pages[PC >> 8]) {
            prog->pages[PC >> 8](ctx, PC, bank);
        } else {
            tsrt_execute_dispatch_fallback(ctx, bank, PC, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        }
        if (ctx->single_step) return;
    }
}

void Quorlin_init(GBContext* ctx, const uint8_t* rom, size_t size) {
    (void)gb_context_load_rom(ctx, rom, size);
    gb_context_reset(ctx, true);
}

bool Quorlin_check_image(const uint8_t* rom, size_t size) {
    const QuorlinProgram* prog = Quorlin_program();
    if (!prog->bound_to_image) return true;
    uint8_t d[32];
    tsrt_sha256(rom, size, d);
    bool same = size == prog->image_size;
    for (int i = 0; i < 32 && same; i++) same = d[i] == prog->image_sha256[i];
    if (same) return true;
    char want[65], got[65];
    to_hex(prog->image_sha256, want);
    to_hex(d, got);
    std::fprintf(stderr,
                 "[TSRT] Wrong cartridge image: this program was translated from an image of %" PRIu64
                 " bytes with SHA-256 %s, but the image given has %zu bytes with SHA-256 %s\n",
                 prog->image_size, want, size, got);
    return false;
}

}

