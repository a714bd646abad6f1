// Paces frames through the front-end as the interactive loop does (present,
// then pace one frame's cycles) at a chosen speed and prints the wall time.
// Usage: quorlin-pacing-bench SPEED|max FRAMES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "platform_internal.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SPEED|max FRAMES\n", argv[0]);
        return 2;
    }
    const bool max_speed = std::strcmp(argv[1], "max") == 0;
    const int speed = max_speed ? 100 : std::atoi(argv[1]);
    const int frames = std::atoi(argv[2]);
    if ((!max_speed && (speed < 10 || speed > 500)) || frames <= 0) {
        fprintf(stderr, "speed must be 10..500 or max, frames positive\n");
        return 2;
    }
    if (!gb_platform_init(5)) return 1;
    g_speed_percent = speed;
    g_max_speed_mode = max_speed;
    std::vector<uint32_t> picture(kScreenPixels, 0xFF88C070u);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        gb_platform_render_frame(picture.data());
        gb_platform_vsync(kFrameCycles);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gb_platform_shutdown();
    printf("%.3f\n", seconds);
    return 0;
}
