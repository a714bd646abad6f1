/*
 * Gives the tests their file access, naming, working-directory and front-end start helpers. Most
 * stand alone; the scoped working directory takes its directory from the process runner's
 * make_temp_dir.
 */
#include "test_support.h"

#include "process_runner.h"

#include <gtest/gtest.h>

#include "gb_platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string gb_roms_dir() {
    const char* env = std::getenv("GB_ROMS_DIR");
    // A non-empty environment variable wins over the built-in path, even when it names no
    // directory; the result is then empty.
    std::string dir = env && *env ? env : GB_ROMS_DIR;
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string test_name_from_path(const std::string& path) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, keeping the whole path.
    // "roms/01-special.v2.gb" becomes "01_special".
    std::string n = path.substr(path.rfind('/') + 1);
    n = n.substr(0, n.find('.'));
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs first, so the file is closed even after a short write, and an error while
    // flushing also counts as failure.
    return fclose(f) == 0 && ok;
}

ScopedWorkDir::ScopedWorkDir(const std::string& tag) : old_cwd(std::filesystem::current_path()) {
    dir = make_temp_dir(tag);
    if (!dir.empty()) std::filesystem::current_path(dir);
}

ScopedWorkDir::~ScopedWorkDir() {
    if (dir.empty()) return;
    std::error_code ec;
    // Leaves the directory before deleting it; the error codes keep the destructor from throwing.
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(dir, ec);
}

bool start_windowed_front_end(std::string& err) {
    // The variable stays removed for the rest of the process.
    unsetenv("TESSALINE_BENCHMARK");
    gb_platform_set_benchmark_mode(0);
    testing::internal::CaptureStderr();
    const bool ok = gb_platform_init(5);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

std::string with_path(const char* text, const std::string& path) {
    std::string s = text;
    // Text without "%s" comes back unchanged.
    const size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, path);
    return s;
}
