#include "test_support.h"
#include <cstdlib>
#include <filesystem>

std::string gb_roms_dir() {
    const char* env = std::getenv("GB_ROMS_DIR");
    std::string dir = env && *env ? env : GB_ROMS_DIR;
    return std::filesystem::is_directory(dir) ? dir : std::string();
}
