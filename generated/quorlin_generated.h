// Prelude of every translated source file: the runtime operations that
// translated code may call, the file-local accessors, and short spellings
// that keep the generated files small (their size is compile time).
#pragma once
#pragma GCC diagnostic ignored "-Wunused-label"
#include <cstddef>
#include <cstdint>

#include "gb_context.h"
// Each generated file carries its own inlinable copy of the flag packer, so
// the runtime's exported one is declared under another name here.
#define gb_pack_flags tsrt_runtime_pack_flags_not_used_here
#include "cpu_ops.h"
#undef gb_pack_flags
#include "fallback.h"
#include "interrupts.h"
#include "memory_bus.h"
#include "tick.h"

#include "serial_output.h"

// The small operations of the closed list, inline: the runtime's exported
// ones are these same functions.
#include "cpu_alu.h"
#define gb_add8 tsrt_alu_add8
#define gb_adc8 tsrt_alu_adc8
#define gb_sub8 tsrt_alu_sub8
#define gb_sbc8 tsrt_alu_sbc8
#define gb_and8 tsrt_alu_and8
#define gb_xor8 tsrt_alu_xor8
#define gb_or8 tsrt_alu_or8
#define gb_cp8 tsrt_alu_cp8
#define gb_inc8 tsrt_alu_inc8
#define gb_dec8 tsrt_alu_dec8
#define gb_add16 tsrt_alu_add16
#define gb_daa tsrt_alu_daa
#define gb_rlca tsrt_alu_rlca
#define gb_rrca tsrt_alu_rrca
#define gb_rla tsrt_alu_rla
#define gb_rra tsrt_alu_rra
#define gb_rlc tsrt_alu_rlc
#define gb_rrc tsrt_alu_rrc
#define gb_rl tsrt_alu_rl
#define gb_rr tsrt_alu_rr
#define gb_sla tsrt_alu_sla
#define gb_sra tsrt_alu_sra
#define gb_swap tsrt_alu_swap
#define gb_srl tsrt_alu_srl
#define gb_bit tsrt_alu_bit

// The tick's fast test inline (tick.h): before the next event a tick only
// counts; any other tick goes through gb_tick.
static inline void Quorlin_tick(GBContext* ctx, uint32_t cycles) { tsrt_tick(ctx, cycles); }

// Work RAM and HRAM are touched directly only while no OAM DMA runs and none
// is pending inside its bus-conflict window, so that translated code sees the
// same bytes as the bus (and so the interpreter) would.
static inline bool quorlin_direct_ok(const GBContext* ctx) {
    return !ctx->dma.active && !(ctx->dma.pending && ctx->dma.start_delay < 5);
}

[[maybe_unused]] static inline uint8_t Quorlin_fast_read8(GBContext* ctx, uint16_t address) {
    if (quorlin_direct_ok(ctx)) {
        if (address < 0x8000) return gb_read8(ctx, address);
        if (address >= 0xD000 && address <= 0xDFFF)
            return ctx->wram[(uint32_t)ctx->wram_bank * 0x1000u + (address - 0xD000u)];
        if (address >= 0xC000 && address <= 0xCFFF) return ctx->wram[address - 0xC000u];
        if (address >= 0xFF80 && address <= 0xFFFE) return ctx->hram[address - 0xFF80u];
        if (tsrt_benchmark_fast_tick_enabled) {
            if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address - 0xFF00u];
            // The divider runs behind `cycles` between events.
            if (address == 0xFF04) return (uint8_t)((ctx->div_counter + ctx->lag_cycles) >> 8);
        }
    }
    return gb_read8(ctx, address);
}

[[maybe_unused]] static inline void Quorlin_fast_write8(GBContext* ctx, uint16_t address, uint8_t value) {
    if (quorlin_direct_ok(ctx)) {
        if (address >= 0xD000 && address <= 0xDFFF) {
            ctx->wram[(uint32_t)ctx->wram_bank * 0x1000u + (address - 0xD000u)] = value;
            return;
        }
        if (address >= 0xC000 && address <= 0xCFFF) {
            ctx->wram[address - 0xC000u] = value;
            return;
        }
        if (address >= 0xFF80 && address <= 0xFFFE) {
            ctx->hram[address - 0xFF80u] = value;
            return;
        }
    }
    gb_write8(ctx, address, value);
}

// The read of a read-modify-write on (HL): always through the bus.
[[maybe_unused]] static inline uint8_t tsrt_timed_bus_read8(GBContext* ctx, uint16_t address, uint8_t pre_cycles) {
    Quorlin_tick(ctx, pre_cycles);
    uint8_t v = gb_read8(ctx, address);
    Quorlin_tick(ctx, 1);
    return v;
}

[[maybe_unused]] static inline void gb_pack_flags(GBContext* ctx) {
    ctx->f = (uint8_t)((ctx->f_z != 0) * 0x80 + (ctx->f_n != 0) * 0x40 + (ctx->f_h != 0) * 0x20 + (ctx->f_c != 0) * 0x10);
}

#define Q_BC ((uint16_t)(ctx->c | (ctx->b << 8)))
#define Q_DE ((uint16_t)(ctx->e | (ctx->d << 8)))
#define Q_HL ((uint16_t)(ctx->l | (ctx->h << 8)))
#define Q_SETBC(v) do { uint16_t q_ = (uint16_t)(v); ctx->c = (uint8_t)q_; ctx->b = (uint8_t)(q_ >> 8); } while (0)
#define Q_SETDE(v) do { uint16_t q_ = (uint16_t)(v); ctx->e = (uint8_t)q_; ctx->d = (uint8_t)(q_ >> 8); } while (0)
#define Q_SETHL(v) do { uint16_t q_ = (uint16_t)(v); ctx->l = (uint8_t)q_; ctx->h = (uint8_t)(q_ >> 8); } while (0)
#define Q_T(n) Quorlin_tick(ctx, (n))
// The stop test after every instruction.
#define Q_ST if (ctx->stopped || ctx->single_step) return
