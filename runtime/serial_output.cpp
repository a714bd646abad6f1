#include "serial_output.h"

#include <cstdio>
#include <cstring>

#include "memory_bus.h"

extern "C" {
uint8_t tsrt_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
uint8_t tsrt_serial_verdict_seen = 0;
uint8_t tsrt_test_breakpoint_enabled = 0;
uint8_t tsrt_test_breakpoint_hit = 0;

void tsrt_serial_stdout(GBContext* ctx, uint8_t byte) {
    // Flushed per byte so a pipe or file reader sees the text as it is sent.
    fputc(byte, stdout);
    fflush(stdout);
    tsrt_serial_watch_verdict(ctx, byte);
}

void tsrt_serial_watch_verdict(GBContext* ctx, uint8_t byte) {
    (void)ctx;
    memmove(tsrt_serial_verdict_window, tsrt_serial_verdict_window + 1, 5);
    tsrt_serial_verdict_window[5] = byte;
    if (memcmp(tsrt_serial_verdict_window, "Passed", 6) == 0 || memcmp(tsrt_serial_verdict_window, "Failed", 6) == 0)
        tsrt_serial_verdict_seen = 1;
}

void tsrt_note_step_end(GBContext* ctx) {
    if (tsrt_test_breakpoint_enabled != 1 || !ctx || !ctx->stopped) return;
    // Other reasons for `stopped`: the end of the frame, an interrupt that is
    // about to be served, the cycle budget, HALT and STOP.
    if (ctx->frame_done || ctx->halted || ctx->stop_mode_active) return;
    if (ctx->ime && (ctx->io[0x0F] & ctx->io[0x80] & 0x1F)) return;
    if (ctx->run_cycle_budget != 0 && ctx->cycles - ctx->run_start_cycles >= ctx->run_cycle_budget) return;
    uint16_t at = static_cast<uint16_t>(ctx->pc - 1);
    // OAM and the I/O page can have read side effects; no test code runs there.
    if (at >= 0xFE00 && at <= 0xFF7F) return;
    if (gb_read8(ctx, at) == 0x40) tsrt_test_breakpoint_hit = 1;
}
}
