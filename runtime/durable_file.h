// Writing a whole file so that a failure never destroys the previous one:
// the data goes to a stage file beside the target, which replaces the target
// only after every write, the flush, the sync and the close succeeded.
//
// The target is what the path names after following links, so a link keeps
// pointing at a file that is updated. An existing target must be a regular
// file that this process may write; anything else (a directory, FIFO,
// device, a read-only file) is refused and left alone. Each stage is created
// exclusively under a name of its own, never through a link, so two programs
// saving at once cannot write into each other's stage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct GBDurableFile;

// Where a staged write stopped.
enum GBDurableStep {
    GB_DURABLE_DONE = 0,
    GB_DURABLE_TARGET = 1,   // the target was refused (or its links could not be followed)
    GB_DURABLE_STAGE = 2,    // the stage file could not be created
    GB_DURABLE_WRITE = 3,    // a write, the flush, the sync or the close failed
    GB_DURABLE_REPLACE = 4,  // the stage could not be moved over the target
};

// What happened, for the caller's own failure lines.
struct GBDurableReport {
    int step = GB_DURABLE_DONE;
    std::string reason;  // the system's error text, or why the target was refused
    std::string stage;   // the stage path (tried or used)
    size_t written = 0;  // bytes written to the stage
};

extern "C" {
// Opens a stage file for `path`; null when the target is refused or no stage
// can be created.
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

// The same with a report of the step that failed.
GBDurableFile* tsrt_durable_open_report(const char* path, GBDurableReport* report);
bool tsrt_durable_commit_report(GBDurableFile* file, GBDurableReport* report);
// One whole staged write of `size` bytes.
bool tsrt_durable_write_file(const char* path, const void* data, size_t size, GBDurableReport* report);
