// Host services of the program entry that do not depend on the machine: the
// open-file dialog for the cartridge image and log redirection.
#pragma once
#include <cstddef>

extern "C" {
// Asks for one existing file with the filters "Game Boy ROMs" (*.gb, *.gbc,
// *.sgb) and "All Files". Returns a heap copy of the chosen path (free() it),
// or null for "no file": cancelled, failed, no desktop file chooser or
// display, the path too long for the 260-character buffer, or `interactive`
// false (a headless run never waits for a person).
char* gb_platform_open_rom_dialog(bool interactive);

enum GBLogRedirectStatus {
    GB_LOG_REDIRECTED = 0,
    GB_LOG_STDOUT_FAILED = 1,  // reported on standard error
    GB_LOG_STDERR_FAILED = 2,  // reported on standard output (the log file)
};
// Reopens standard output on `path` (created or truncated), makes standard
// error share its descriptor and switches both streams to unbuffered, so the
// two reach the file in the order written. Failures are reported here with the
// command line's messages.
int gb_platform_redirect_logs(const char* path);
}
