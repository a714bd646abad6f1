/*
 * Builds 32 KiB cartridge images in memory for tests. A zero-filled image gets its header first
 * and its program at 0x150 afterwards; whoever changes a header byte from 0x134 to 0x14C must
 * compute the checksum again, as the functions here do. The save directory name is derived
 * separately, from title and hash.
 */
#include "test_cartridge.h"

#include <cstring>

#include "sha256.h"

namespace {
// Subtracts each of the 25 bytes and one more, modulo 256: if all were zero, the result would be
// -25, stored as 0xE7.
void fill_header_checksum(std::vector<uint8_t>& rom) {
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) sum = static_cast<uint8_t>(sum - rom[i] - 1);
    rom[0x14D] = sum;
}
}  // namespace

void write_test_cartridge_header(std::vector<uint8_t>& rom, const char* title, uint8_t cgb_flag) {
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x0150
    memcpy(&rom[0x100], entry, sizeof entry);
    // Fifteen characters end at 0x142, just before the flag byte. No terminator is written, so a
    // shorter title relies on the zeros already in the image.
    memcpy(&rom[0x134], title, strnlen(title, 15));
    rom[0x143] = cgb_flag;
    rom[0x147] = 0x00;  // ROM only
    rom[0x148] = 0x00;  // 32 KiB
    rom[0x149] = 0x00;  // no RAM
    fill_header_checksum(rom);
}

void set_test_cartridge_type(std::vector<uint8_t>& rom, uint8_t type, uint8_t ram_code) {
    rom[0x147] = type;
    rom[0x149] = ram_code;
    fill_header_checksum(rom);
}

std::vector<uint8_t> square_wave_code() {
    return {
        0x3E, 0x80, 0xE0, 0x26,  // NR52 = 0x80
        0x3E, 0x77, 0xE0, 0x24,  // NR50 = 0x77
        0x3E, 0xFF, 0xE0, 0x25,  // NR51 = 0xFF
        0x3E, 0x80, 0xE0, 0x11,  // NR11: 50 % duty
        0x3E, 0xF0, 0xE0, 0x12,  // NR12: volume 15
        0x3E, 0x00, 0xE0, 0x13,  // NR13
        0x3E, 0x87, 0xE0, 0x14,  // NR14: trigger
        0x18, 0xFE,              // JR -2
    };
}

std::vector<uint8_t> make_test_cartridge(uint8_t cgb_flag, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> rom(0x8000, 0x00);
    write_test_cartridge_header(rom, "QUORLIN TEST", cgb_flag);
    // Code beyond the 0x7EB0 bytes that fit is cut off.
    for (size_t i = 0; i < code.size() && 0x150 + i < rom.size(); ++i) rom[0x150 + i] = code[i];
    return rom;
}

std::string interpreter_save_dir_name(const std::vector<uint8_t>& image) {
    std::string name;
    for (size_t i = 0x134; i <= 0x143 && i < image.size(); ++i) {
        const uint8_t c = image[i];
        // A zero or a flag such as 0x80 ends the title, so "QUORLIN TEST" becomes "QUORLIN_TEST".
        if (c < 0x20 || c > 0x7E) break;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        name.push_back(alnum ? char(c) : '_');
    }
    if (name.empty()) name = "game";
    uint8_t digest[32];
    tsrt_sha256(image.data(), image.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    name.push_back('-');
    // Eight digest bytes give the 16 digits, high half first: 0x3F adds "3f".
    for (int i = 0; i < 8; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 15]);
    }
    return name;
}
