// The JSON state dump written at the end of a run for test scripts.
#pragma once
#include "gb_context.h"

extern "C" {
// False for a null context or an empty path, when the file cannot be created,
// or when a write or the close fails (a failed write removes the file).
bool gb_context_write_state_json(GBContext* ctx, const char* path);
}
