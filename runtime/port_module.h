// Hooks of an attached port module: input delivery, the status block the
// front-end reads, and detachment. Nothing in this program attaches a module,
// so the context's pointer stays null; the records below are what a host that
// attaches one must build.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gb_context.h"

extern "C" {

// One input for the module. Actions 0 to 10; the front-end sends 0 (game
// panel toggle), 2 Up, 3 Down, 4 Left, 5 Right, 6 A, 7 B and 10 (F3 key),
// always with value 1 (a press).
struct GBPortInput {
    uint32_t action;
    uint8_t value;
};
static_assert(sizeof(GBPortInput) == 8);

constexpr uint32_t kGBPortActionMax = 10;

// Results of tsrt_port_input.
enum {
    GB_PORT_OK = 0,
    GB_PORT_INVALID_INPUT = 1,
    GB_PORT_NOT_ATTACHED = 6,
};

// The module's 56-byte status block, copied out whole.
struct GBPortSnapshot {
    uint8_t module_head[8];
    uint64_t input_count;  // inputs delivered so far
    uint8_t module_body[32];
    uint8_t captures_input;  // 1 while the game panel takes the joypad
    uint8_t module_tail[7];
};
static_assert(sizeof(GBPortSnapshot) == 56);
static_assert(offsetof(GBPortSnapshot, input_count) == 8);
static_assert(offsetof(GBPortSnapshot, captures_input) == 48);

// What a module's or an extension's callbacks are handed back: the machine
// it is attached to.
struct GBPortHost {
    GBContext* context;
};

// Describes the module itself or one of its extensions.
struct GBPortExtension {
    const char* name;  // shown in the host log
    void* user;        // first argument of the callbacks
    void (*deactivate)(void* user, const GBPortHost* host);                            // may be null
    void (*input)(void* user, const GBPortHost* host, const GBPortInput* input);  // may be null
};

constexpr size_t kGBPortMaxExtensions = 16;

// One per context at most; allocated with the C allocator by whoever attaches
// it and freed by tsrt_port_detach.
struct GBPortModule {
    GBPortExtension* descriptor;  // required
    void* log_user;
    void (*log)(void* log_user, int level, const char* source, const char* message);  // required
    GBPortHost module_host;     // passed to the descriptor's callbacks
    GBPortHost extension_host;  // passed to the extensions' callbacks
    GBPortSnapshot status;
    GBPortExtension* extensions[kGBPortMaxExtensions];
    uint64_t extension_count;  // 0 to 16
};

// 0 delivered; 1 null input or action above 10; 6 no context or no module.
int tsrt_port_input(GBContext* ctx, const GBPortInput* input);
// Fills `out` with the module's status block (zeros without one); returns it.
GBPortSnapshot* tsrt_port_snapshot(GBPortSnapshot* out, GBContext* ctx);
// Deactivates the extensions (last attached first), then the module, and
// frees the record; the context's pointer becomes null.
void tsrt_port_detach(GBContext* ctx);
}
