// Shared helpers for the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Directory of the public test cartridges, or "" when absent.
std::string gb_roms_dir();

// The whole file at `path`, as text or as bytes; empty when it cannot be read.
std::string read_file_text(const std::string& path);
std::vector<uint8_t> read_file_bytes(const std::string& path);
// Writes bytes to a file, replacing it; false on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
