// Frame dumps: chosen guest frames and presents written as binary PPM files,
// each announced with a hash line so runs compare without pictures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "platform_internal.h"

// Frame numbers wait in two fixed tables, one for finished guest frames and one for presents, and
// the count beside each table says how many entries are in use. The setters fill a table from
// comma-separated text. On a dump call, write_frame_dumps looks up g_frame_count in them and hands
// a match to save_ppm, which prints the hash and writes the picture.
int g_dump_frames[kMaxDumpFrames];
int g_dump_count = 0;
int g_dump_present_frames[kMaxDumpFrames];
int g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

// Empty items are skipped, so "10,,20" gives 10 and 20. An item that does not start with a number
// counts as frame 0, because strtoul returns 0 for it. Numbers beyond `capacity` are dropped
// silently.
int parse_frame_list(const char* text, int* out, int capacity) {
    int count = 0;
    std::string copy(text);
    size_t start = 0;
    while (start <= copy.size() && count < capacity) {
        size_t comma = copy.find(',', start);
        if (comma == std::string::npos) comma = copy.size();
        if (comma > start) {
            std::string item = copy.substr(start, comma - start);
            out[count++] = static_cast<int>(std::strtoul(item.c_str(), nullptr, 10));
        }
        start = comma + 1;
    }
    return count;
}

// Uses the same recurrence as save_ppm, with the product wrapping at 32 bits: pixels 1 and 2 give
// 1, then 33 ^ 2 = 35.
uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < kScreenPixels; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

bool save_ppm(const char* path, const uint32_t* pixels, int frame_number, int width, int height) {
    std::string normal = resolve_writable_path(path);
    uint32_t h = 0;
    // The hash takes in the top byte of a pixel, which the PPM leaves out, so equal pictures can
    // still have different hashes.
    for (int i = 0; i < width * height; ++i) h = (h * 33u) ^ pixels[i];
    printf("[AUTO] Frame %d hash: %08X\n", frame_number, h);
    FILE* file = std::fopen(normal.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fprintf(file, "P6\n%d %d\n255\n", width, height) > 0;
    std::string row(static_cast<size_t>(width) * 3, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[y * width + x];
            row[x * 3 + 0] = static_cast<char>((p >> 16) & 0xFF);
            row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
            row[x * 3 + 2] = static_cast<char>(p & 0xFF);
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) ok = false;
    }
    // Buffered data may reach the disk only at the close, so a full disk can show up here first.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        // A short or failed write leaves a file that must not pass for a dump.
        fprintf(stderr, "[AUTO] Failed to write screenshot: %s\n", normal.c_str());
        return false;
    }
    printf("[AUTO] Saved screenshot: %s\n", normal.c_str());
    return true;
}

// One guest frame can be presented several times; the present number in the second name keeps
// those files apart.
void write_frame_dumps(const uint32_t* pixels, bool new_guest_frame) {
    char name[64];
    if (new_guest_frame) {
        for (int i = 0; i < g_dump_count; ++i) {
            if (g_dump_frames[i] != g_frame_count) continue;
            snprintf(name, sizeof name, "_%05d.ppm", g_frame_count);
            save_ppm((g_screenshot_prefix + name).c_str(), pixels, g_frame_count, kScreenWidth, kScreenHeight);
            break;
        }
    }
    for (int i = 0; i < g_dump_present_count; ++i) {
        if (g_dump_present_frames[i] != g_frame_count) continue;
        snprintf(name, sizeof name, "_guest_%05d_present_%06llu.ppm", g_frame_count,
                 static_cast<unsigned long long>(g_present_count));
        save_ppm((g_screenshot_prefix + name).c_str(), pixels, g_frame_count, kScreenWidth, kScreenHeight);
        break;
    }
}

extern "C" {

// Each call replaces the previous list, and an empty string empties it.
void gb_platform_set_dump_frames(const char* list) {
    if (!list) return;
    g_dump_count = parse_frame_list(list, g_dump_frames, kMaxDumpFrames);
}

void gb_platform_set_dump_present_frames(const char* list) {
    if (!list) return;
    g_dump_present_count = parse_frame_list(list, g_dump_present_frames, kMaxDumpFrames);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

}  // extern "C"
