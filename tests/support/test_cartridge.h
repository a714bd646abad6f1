// Small cartridge images built by the tests themselves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"  // write_file, which the users of these images call

// A 32 KiB image without bank controller: at 0x100 a jump to 0x150, where
// `code` is placed; `cgb_flag` is header byte 0x143. The header checksum is
// filled in.
std::vector<uint8_t> make_test_cartridge(uint8_t cgb_flag, const std::vector<uint8_t>& code);

// The directory inside the save directory where the interpreter-only program
// keeps this image's battery, clock and slot files: the header title's
// letters and digits (others as '_', "game" without a title), '-', and the
// first 16 hex digits of the image's SHA-256.
std::string interpreter_save_dir_name(const std::vector<uint8_t>& image);

// The header of such an image in `rom` (at least 0x150 bytes): the jump at
// 0x100, `title` at 0x134 (up to 15 characters), `cgb_flag` at 0x143, no bank
// controller, 32 KiB, no RAM, and the header checksum.
void write_test_cartridge_header(std::vector<uint8_t>& rom, const char* title, uint8_t cgb_flag);

// Sets the cartridge type (0x147) and RAM-size code (0x149) of such an image
// and fills in the header checksum again.
void set_test_cartridge_type(std::vector<uint8_t>& rom, uint8_t type, uint8_t ram_code);

// A program that switches sound on with both sides at full volume, triggers
// a square wave on channel 1 and then loops: a cartridge that sounds.
std::vector<uint8_t> square_wave_code();
