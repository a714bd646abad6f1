// Writing a whole file so that a failure never destroys the previous one:
// the data goes to a stage file beside the target, which replaces the target
// only after every write, the flush, the sync and the close succeeded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct GBDurableFile;

extern "C" {
// Opens a stage file beside `path`; null when it cannot be created.
GBDurableFile* tsrt_durable_open(const char* path);
// Appends bytes; false (and the file is poisoned) on a short write.
bool tsrt_durable_write(GBDurableFile* file, const void* data, size_t size);
// Flushes, syncs, closes and renames the stage over the target, then syncs
// the directory. False when any step failed; the stage is removed then and
// the target is untouched.
bool tsrt_durable_commit(GBDurableFile* file);
// Drops the stage file without touching the target.
void tsrt_durable_abort(GBDurableFile* file);
}
