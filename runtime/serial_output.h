// Serial bytes on standard output and the test verdicts that end a test run:
// the "Passed"/"Failed" words a test cartridge sends over the serial port, and
// the LD B,B breakpoint of test cartridges that report through registers.
#pragma once
#include "gb_context.h"

extern "C" {
// The last six bytes sent, oldest first; never reset.
extern uint8_t tsrt_serial_verdict_window[6];
// Set by the first "Passed" or "Failed" and never cleared.
extern uint8_t tsrt_serial_verdict_seen;

// GBPlatformCallbacks.serial_byte: writes the byte to standard output at once
// and watches the stream for a verdict. The context is not used.
void tsrt_serial_stdout(GBContext* ctx, uint8_t byte);
// The same watch without printing, for "--stop-on-serial-verdict" alone.
void tsrt_serial_watch_verdict(GBContext* ctx, uint8_t byte);

// 1: LD B,B hands control back to the run loop (read by translated code, the
// interpreter and the fast paths, which compare it with 1).
extern uint8_t tsrt_test_breakpoint_enabled;
// Set once an LD B,B breakpoint was hit with the switch on; main's run loops
// end on it as they do on a serial verdict.
extern uint8_t tsrt_test_breakpoint_hit;

// Called by the run loop after each step. The breakpoint only raises
// `stopped`, which other causes raise too, so a hit is recognised by the
// LD B,B opcode just behind PC while none of the other causes holds.
void tsrt_note_step_end(GBContext* ctx);
}
