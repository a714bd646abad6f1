// Interrupt service, HALT (with its bug) and STOP (with the CGB speed switch).
#include "interrupts.h"

#include "memory_bus.h"
#include "ppu_trace.h"
#include "tick.h"

namespace {

struct Vector {
    const char* name;
    uint16_t address;
};
constexpr Vector kVectors[5] = {
    {"VBLANK", 0x40}, {"STAT", 0x48}, {"TIMER", 0x50}, {"SERIAL", 0x58}, {"JOYPAD", 0x60},
};

}  // namespace

extern "C" {

void gb_handle_interrupts(GBContext* ctx) {
    if (!ctx->ime || !(ctx->io[0x0F] & ctx->io[0x80] & 0x1F)) return;
    uint8_t if_noted = ctx->io[0x0F], ie_noted = ctx->io[0x80];
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    uint16_t ret = ctx->pc;

    tsrt_tick(ctx, 11);
    ctx->sp--;
    gb_write8(ctx, ctx->sp, (uint8_t)(ret >> 8));
    tsrt_tick(ctx, 1);
    // A push onto FFFF changes IE, so it is sampled after the high byte.
    uint8_t ie = ctx->io[0x80];
    tsrt_tick(ctx, 3);
    ctx->sp--;
    uint8_t iflag = ctx->io[0x0F];
    gb_write8(ctx, ctx->sp, (uint8_t)ret);
    // A low byte pushed onto IF itself does not count: the earlier sample stands.
    if (ctx->sp != 0xFF0F) iflag = ctx->io[0x0F];
    uint8_t pending = ie & iflag & 0x1F;
    tsrt_tick(ctx, 1);

    const char* name = "CANCELLED";
    uint16_t vector = 0x0000;
    uint8_t mask = 0;
    for (int bit = 0; bit < 5; bit++) {
        if (pending & (1u << bit)) {
            name = kVectors[bit].name;
            vector = kVectors[bit].address;
            mask = (uint8_t)(1u << bit);
            break;
        }
    }
    tsrt_log_interrupt_service(ctx, name, vector, if_noted, ie_noted, mask, ret, (uint16_t)(ctx->sp + 2));
    ctx->io[0x0F] &= (uint8_t)~mask;
    tsrt_tick(ctx, 3);
    ctx->pc = vector;
    tsrt_tick(ctx, 1);
    ctx->stopped = 1;
}

void tsrt_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    if (ctx->ime) {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    } else if (ctx->io[0x80] & ctx->io[0x0F] & 0x1F) {
        // Read from the I/O array, not the bus: during OAM DMA the bus
        // returns 0xFF for IE and IF, which would fake the HALT bug.
        ctx->halted = 0;
        ctx->halt_bug = 1;
    } else {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    }
    tsrt_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (!ctx) return;
    tsrt_settle(ctx);
    tsrt_reschedule(ctx);  // a speed switch changes how ticks count
    if (gb_is_native_cgb(ctx) && (ctx->io[0x4D] & 1)) {
        tsrt_audio_sync(ctx);  // the open audio span belongs to the old speed
        ctx->io[0x4D] &= (uint8_t)~1u;
        ctx->cgb_double_speed = ctx->cgb_double_speed ? 0 : 1;
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

bool gb_stop_should_resume(const GBContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) return true;
    // P1 as the bus would show it, computed from the I/O array so that an
    // OAM DMA in progress cannot hide a pressed line.
    uint8_t p1 = ctx->io[0x00];
    const uint8_t* pad = ctx->joypad_override;
    uint8_t dpad = pad ? pad[0] : g_joypad_dpad;
    uint8_t buttons = pad ? pad[1] : g_joypad_buttons;
    uint8_t v = (uint8_t)((p1 | 0xCF) & ((p1 & 0x10) ? 0xFF : dpad) & ((p1 & 0x20) ? 0xFF : buttons));
    return (v & 0x0F) != 0x0F;
}

}  // extern "C"
