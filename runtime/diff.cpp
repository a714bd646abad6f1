/*
 * Runs two contexts in lockstep, one on generated code and one on the interpreter, and stops at
 * the first step that leaves them different. Each pass steps both, looks for a fallback, compares
 * them, and only then closes a finished frame and tests the limits. The instruction counters are
 * globals and the scripted pads are local buffers, so the old counters and pad pointers are saved
 * before the run and put back on each exit after that. The outcome goes to stderr and, if the
 * caller gave one, into a result record.
 */
#include "diff.h"

#include <cstring>
#include <memory>

#include "cartridge.h"
#include "memory_bus.h"
#include "run_loop.h"
#include "tick.h"

namespace {

constexpr size_t kMessageSize = 256;

// What a run replaces outside its own locals: the two global instruction counters and the joypad
// pointer of each context.
struct Saved {
    uint64_t count, limit;
    uint8_t* override_g;
    uint8_t* override_i;
};

// Must run on every return once the state is saved. Otherwise the contexts would keep pointers to
// pad buffers that ended with the run.
void restore(GBContext* g, GBContext* i, const Saved& s) {
    g->joypad_override = s.override_g;
    i->joypad_override = s.override_i;
    tsrt_instruction_count = s.count;
    tsrt_instruction_limit = s.limit;
}

// A longer text is cut to fit and stays zero-terminated; without a result record this does
// nothing.
void set_message(GBDifferentialResult* result, const char* text) {
    if (result) snprintf(result->message, sizeof result->message, "%s", text);
}

// Fills the caller's result record (when given) at the end of a run.
void finish(GBDifferentialResult* result, bool matched, uint64_t steps, uint64_t frames, uint64_t failing_step,
            uint16_t pc, uint16_t bank, const char* message) {
    if (!result) return;
    result->matched = matched ? 1 : 0;
    result->steps = steps;
    result->frames = frames;
    result->failing_step = failing_step;
    result->pc = pc;
    result->bank = bank;
    set_message(result, message);
}

}  // namespace

extern "C" {

void gb_diff_print_state(FILE* file, const char* name, GBContext* ctx) {
    // The flags live in four separate fields, so F is put together for the print: Z and C set
    // alone give 0x80 | 0x10 = 0x90.
    unsigned f = (ctx->f_z ? 0x80u : 0) | (ctx->f_n ? 0x40u : 0) | (ctx->f_h ? 0x20u : 0) | (ctx->f_c ? 0x10u : 0);
    fprintf(file,
            "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
            "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u "
            "VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
            name, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
            ctx->h, ctx->l, f, ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active,
            ctx->halt_bug, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank,
            ctx->wram_bank, ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source,
            ctx->hdma.dest, ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

void gb_diff_print_code_bytes(FILE* file, const char* label, GBContext* ctx, uint16_t address) {
    fprintf(file, "[DIFF] %s bytes at %03X:%04X:", label, gb_resolve_rom_bank(ctx, ctx->pc), address);
    // The cast wraps at the end of the address space: from 0xFFFC the eight bytes are 0xFFFC to
    // 0xFFFF, then 0x0000 to 0x0003.
    for (int k = 0; k < 8; k++) fprintf(file, " %02X", tsrt_peek8(ctx, uint16_t(address + k)));
    fprintf(file, "\n");
}

bool gb_run_differential(GBContext* generated, GBContext* interpreter, const GBDifferentialOptions* options,
                         GBDifferentialResult* result) {
    // Null options mean 10000 steps with memory compared and progress every 1000 steps. Options
    // that are given are taken as they are, zeros included.
    GBDifferentialOptions opt{};
    if (options) {
        opt = *options;
    } else {
        opt.max_steps = 10000;
        opt.progress_interval = 1000;
        opt.compare_memory = 1;
    }
    if (result) memset(result, 0, sizeof *result);
    // A budget of 0 means no step limit and arises only when a frame limit is set without a step
    // limit. With neither limit set, 10000 steps apply, so there is always some limit.
    const uint64_t budget = opt.max_steps ? opt.max_steps : (opt.max_frames ? 0 : 10000);

    const bool scripted = opt.input_script && *opt.input_script;
    auto script = std::make_unique<GBDiffInputScript>();
    if (scripted) {
        char error[kMessageSize];
        // A script that does not parse ends the run before anything is saved or changed, so no
        // restore is needed. The result was zeroed above and holds only the message.
        if (!gb_diff_parse_input_script(opt.input_script, script.get(), error)) {
            set_message(result, error);
            fprintf(stderr, "[DIFF] %s\n", error);
            return false;
        }
    }
    const Saved saved{tsrt_instruction_count, tsrt_instruction_limit, generated->joypad_override,
                      interpreter->joypad_override};
    tsrt_instruction_count = 0;
    tsrt_instruction_limit = 0;
    // Each context gets its own pad buffer, while both are filled from the same script state.
    uint8_t pad_g[2] = {0xFF, 0xFF}, pad_i[2] = {0xFF, 0xFF};
    auto apply_script = [&] {
        gb_diff_apply_input_state(script.get(), generated, pad_g);
        gb_diff_apply_input_state(script.get(), interpreter, pad_i);
    };
    if (scripted) {
        generated->joypad_override = pad_g;
        interpreter->joypad_override = pad_i;
        apply_script();
    }

    // The first step is a run loop's first pass: an interrupt already due is
    // served before anything runs.
    generated->stopped = 1;
    interpreter->stopped = 1;
    uint64_t frames = 0;
    // Remembers the last fallback logged, so repeats at one address print once. Two addresses that
    // alternate print every time.
    uint16_t logged_bank = 0xFFFF, logged_address = 0xFFFF;
    char message[kMessageSize];
    for (uint64_t n = 1;; n++) {
        if (scripted) apply_script();
        // Taken before stepping, because the step moves PC and may switch banks or overwrite the
        // code; a mismatch report has to name the instruction that led to it.
        const uint16_t pc = generated->pc;
        const uint16_t bank = gb_resolve_rom_bank(generated, pc);
        uint8_t op[3];
        for (int k = 0; k < 3; k++) op[k] = tsrt_peek8(generated, uint16_t(pc + k));

        gb_debug_step(generated, 0);
        gb_debug_step(interpreter, 1);
        // Steps count from 1, so an inject step of 0 never matches. The change is made after both
        // contexts have stepped and before the compare, so it belongs to step n.
        if (n == opt.inject_mismatch_step) {
            interpreter->a ^= 1;
            fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", (unsigned long long)n);
        }
        if (generated->fallback_occurred) {
            const uint16_t fb_bank = generated->last_fallback_bank, fb_address = generated->last_fallback_address;
            if (opt.log_fallbacks && (fb_bank != logged_bank || fb_address != logged_address)) {
                fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fb_bank, fb_address);
                // Addresses from 0x8000 up lie outside the cartridge ROM, so code there may have
                // been written at run time and its bytes are printed with the report.
                if (fb_address >= 0x8000) gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fb_address);
                logged_bank = fb_bank;
                logged_address = fb_address;
            }
            // Tested before the compare, so a step that both falls back and differs is reported as
            // a fallback, with the fallback's address and bank instead of the step's own.
            if (opt.fail_on_fallback) {
                snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X", fb_bank,
                         fb_address);
                // Step n failed, so n - 1 steps count as matched: a failure at step 5 reports 4
                // steps and failing step 5.
                finish(result, false, n - 1, frames, n, fb_address, fb_bank, message);
                fprintf(stderr, "[DIFF] %s\n", message);
                restore(generated, interpreter, saved);
                return false;
            }
        }
        if (!gb_diff_compare_contexts(generated, interpreter, opt.compare_memory != 0, message)) {
            fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                    (unsigned long long)n, bank, pc, op[0], op[1], op[2]);
            fprintf(stderr, "[DIFF] %s\n", message);
            gb_diff_print_state(stderr, "Generated", generated);
            gb_diff_print_state(stderr, "Interpreter", interpreter);
            if (pc >= 0x8000) {
                gb_diff_print_code_bytes(stderr, "Generated", generated, pc);
                gb_diff_print_code_bytes(stderr, "Interpreter", interpreter, pc);
            }
            finish(result, false, n - 1, frames, n, pc, bank, message);
            restore(generated, interpreter, saved);
            return false;
        }
        bool done = false;
        // A frame closes only when both contexts have finished it, and only after the compare,
        // which therefore sees the state from before the reset.
        if (generated->frame_done && interpreter->frame_done) {
            gb_reset_frame(generated);
            gb_reset_frame(interpreter);
            if (scripted) {
                // The script state is shared, so its frame advances once for the pair; applying it
                // again gives both pads the new frame's input.
                script->frame++;
                apply_script();
            }
            frames++;
            if (opt.max_frames && frames >= opt.max_frames) done = true;
        }
        // The interval is tested for 0 before the modulo, which would otherwise divide by zero. A
        // run ended by its frame limit goes straight to the closing message.
        if (!done && opt.progress_interval && n % opt.progress_interval == 0) {
            if (budget)
                fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n", (unsigned long long)n,
                        (unsigned long long)budget, gb_resolve_rom_bank(generated, generated->pc), generated->pc,
                        (unsigned long long)frames);
            else
                fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n", (unsigned long long)n,
                        gb_resolve_rom_bank(generated, generated->pc), generated->pc, (unsigned long long)frames);
        }
        // Whichever limit is reached first ends the run. With 500 steps and 2 frames allowed, a
        // second frame finished at step 300 ends it there, with 300 steps reported.
        if (done || (budget && n >= budget)) {
            fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                    (unsigned long long)n, (unsigned long long)frames);
            // All n steps matched, so the failing step is 0, and PC and bank are those of the
            // instruction that would run next.
            finish(result, true, n, frames, 0, generated->pc, gb_resolve_rom_bank(generated, generated->pc), "matched");
            restore(generated, interpreter, saved);
            return true;
        }
    }
}
}
