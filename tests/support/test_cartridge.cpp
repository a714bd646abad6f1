#include "test_cartridge.h"

#include <cstring>

#include "sha256.h"

void write_test_cartridge_header(std::vector<uint8_t>& rom, const char* title, uint8_t cgb_flag) {
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x0150
    memcpy(&rom[0x100], entry, sizeof entry);
    memcpy(&rom[0x134], title, strnlen(title, 15));
    rom[0x143] = cgb_flag;
    rom[0x147] = 0x00;  // ROM only
    rom[0x148] = 0x00;  // 32 KiB
    rom[0x149] = 0x00;  // no RAM
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x14C; ++i) sum = static_cast<uint8_t>(sum - rom[i] - 1);
    rom[0x14D] = sum;
}

std::vector<uint8_t> make_test_cartridge(uint8_t cgb_flag, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> rom(0x8000, 0x00);
    write_test_cartridge_header(rom, "QUORLIN TEST", cgb_flag);
    for (size_t i = 0; i < code.size() && 0x150 + i < rom.size(); ++i) rom[0x150 + i] = code[i];
    return rom;
}

std::string interpreter_save_dir_name(const std::vector<uint8_t>& image) {
    std::string name;
    for (size_t i = 0x134; i <= 0x143 && i < image.size(); ++i) {
        const uint8_t c = image[i];
        if (c < 0x20 || c > 0x7E) break;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        name.push_back(alnum ? char(c) : '_');
    }
    if (name.empty()) name = "game";
    uint8_t digest[32];
    tsrt_sha256(image.data(), image.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    name.push_back('-');
    for (int i = 0; i < 8; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 15]);
    }
    return name;
}
