// Opening outside input (cartridge images, battery and clock files,
// savestates, data mods, preferences): only a regular file is read. A FIFO or
// a device in its place would block the open, or the reads, forever, or
// never end.
#pragma once
#include <cstdio>

enum GBInputFileStatus {
    GB_INPUT_FILE_OK = 0,
    GB_INPUT_FILE_MISSING = 1,      // nothing at the path
    GB_INPUT_FILE_NOT_REGULAR = 2,  // a directory, FIFO, device or socket
    GB_INPUT_FILE_UNREADABLE = 3,   // there, but it cannot be opened
};

extern "C" {
// Opens `path` for binary reading when it is a regular file (a link to one
// counts): the type is checked before the open, the open never waits, and the
// opened file is checked again, so a name swapped in between cannot slip
// through. Null otherwise, with the status in *status and the system's error
// number in *error (both optional).
FILE* tsrt_open_input_file(const char* path, int* status, int* error);
// The refusal's reason as text: "not a regular file", or the system's error text.
const char* tsrt_input_file_reason(int status, int error);
}
