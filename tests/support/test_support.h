// Shared helpers for the tests.
#pragma once
#include <string>

// Directory of the public test cartridges, or "" when absent.
std::string gb_roms_dir();
