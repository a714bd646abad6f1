// Runs a program as a child process and collects what it wrote.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

struct ProcessEnv {
    std::vector<std::pair<std::string, std::string>> set;  // variables to set
    std::vector<std::string> unset;                        // variables to remove
    // When not 0, the program is killed (status -1) after this many seconds,
    // so a program that hangs fails its test instead of stalling the suite.
    unsigned timeout_seconds = 0;
};

// Runs `program` with `args` (argument 0 is added) in directory `cwd` (empty:
// the current one), standard input from /dev/null.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessEnv& env = {}, const std::string& cwd = {});

// Runs `body` in a forked child of this test process, which is killed after
// `timeout_seconds`; the result holds the value `body` returned as its status
// (-1 when killed) and what the child wrote to standard output and error.
ProcessResult run_in_child(int (*body)(void*), void* arg, unsigned timeout_seconds);
template <typename F>
ProcessResult run_in_child(F&& body, unsigned timeout_seconds) {
    return run_in_child([](void* f) { return (*static_cast<F*>(f))(); }, &body, timeout_seconds);
}

// For a child only: writes past `bytes` in any file fail (EFBIG) from now on,
// as on a full disk.
void limit_file_size(unsigned long bytes);

// The names in `dir` that contain `part` (say stage files left behind).
std::vector<std::string> names_containing(const std::string& dir, const std::string& part);

// The lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
