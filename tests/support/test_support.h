// Shared helpers for the tests.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Directory of the public test cartridges, or "" when absent.
std::string gb_roms_dir();

// The whole file at `path`, as text or as bytes; empty when it cannot be read.
std::string read_file_text(const std::string& path);
std::vector<uint8_t> read_file_bytes(const std::string& path);
// A test-name part from a cartridge path: the file name up to its first
// dot, every character but letters and digits turned into '_'.
std::string test_name_from_path(const std::string& path);

// `text` with its first "%s" replaced by `path` (expected message lines).
std::string with_path(const char* text, const std::string& path);

// Writes bytes to a file, replacing it; false on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh temporary directory that is the working directory while the object
// lives, then is left and removed; `dir` is empty when none could be made
// (the working directory then stays as it was).
struct ScopedWorkDir {
    std::filesystem::path old_cwd, dir;
    explicit ScopedWorkDir(const std::string& tag);
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
};

// Starts the front-end with a window (benchmark mode off, whatever
// TESSALINE_BENCHMARK says); returns init's result, with what init wrote to
// standard error in `err`. The video and audio drivers are the caller's.
bool start_windowed_front_end(std::string& err);
