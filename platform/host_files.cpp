// Host paths: the persistence directory, the lexical path rule shared by the
// frame dumps and the record file, and the battery-RAM and clock callbacks.
// The callbacks load and store nothing yet; the staged battery files arrive
// with the persistence work and keep these entry points.
#include <filesystem>
#include <system_error>
#include "platform_internal.h"

namespace fs = std::filesystem;

namespace {
std::string g_persistence_dir;
}  // namespace

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return {};
    return fs::path(path).lexically_normal().string();
}

bool sdl_load_battery_ram(GBContext*, const char*, void*, uint64_t) { return false; }
bool sdl_save_battery_ram(GBContext*, const char*, const void*, uint64_t) { return false; }
bool sdl_load_rtc_data(GBContext*, const char*, void*, uint64_t) { return false; }
bool sdl_save_rtc_data(GBContext*, const char*, const void*, uint64_t) { return false; }

extern "C" bool gb_platform_set_persistence_dir(const char* path) {
    if (!path || !*path) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) return false;
    absolute = absolute.lexically_normal();
    bool directory = fs::is_directory(absolute, error);
    if (error || !directory) return false;
    g_persistence_dir = absolute.string();
    return true;
}
