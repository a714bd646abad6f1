// The generated program's default configuration record.
#include "../runtime/gb_context.h"

// Builds the constant start-up settings once, zeroing unnamed fields, and lends them out by
// pointer for callers to copy.
static const GBConfig kDefaultConfig = [] {
    GBConfig c{};
    c.model = 1;
    c.cgb_supported = 1;
    c.cgb_only = 1;
    c.audio_enabled = 1;
    c.serial_enabled = 1;
    c.reserved_value = 100;
    return c;
}();

extern "C" const GBConfig* Quorlin_default_config(void) { return &kDefaultConfig; }
