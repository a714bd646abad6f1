// Runtime preferences: the audio settings, the active savestate slot and both
// binding tables, kept as key=value lines in "runtime_prefs.ini" in SDL's
// per-user preference directory. Read once at init; rewritten whole after
// every change of those settings. The reader takes what it can use line by
// line and never writes, so a damaged file costs only its bad lines.
#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include "durable_file.h"
#include "platform_internal.h"

namespace fs = std::filesystem;

int g_savestate_slot = 0;
std::string g_savestate_status;

namespace {

__attribute__((format(printf, 2, 3))) void appendf(std::string& text, const char* format, ...) {
    char line[192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

long parse_long(const char* text) { return std::strtol(text, nullptr, 10); }

void apply_line(char* raw) {
    char* line = trim_ascii(raw);
    if (!*line || *line == '#') return;
    char* equals = std::strchr(line, '=');
    if (!equals) return;
    *equals = '\0';
    const char* key = trim_ascii(line);
    const char* value = trim_ascii(equals + 1);
    if (!*key) return;

    if (std::strcmp(key, "audio.enabled") == 0) {
        g_audio_output_enabled = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        g_audio_muted = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        const long ms = parse_long(value);
        // No upper limit here, but a number past 32 bits must not wrap.
        if (ms > 0) g_audio_latency_ms = ms > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        const long volume = parse_long(value);
        if (volume >= 0) g_audio_volume_percent = volume > 200 ? 200u : static_cast<uint32_t>(volume);
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        const long slot = parse_long(value);
        if (slot >= 0 && slot <= 9) g_savestate_slot = static_cast<int>(slot);
    }
}

}  // namespace

char* trim_ascii(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

std::string runtime_preferences_path() {
    std::string dir;
    if (char* pref = SDL_GetPrefPath("tessaline", "runtime")) {
        dir = pref;
        SDL_free(pref);
    }
    fs::path path;
    if (!dir.empty()) {
        path = fs::path(dir) / "runtime_prefs.ini";
        if (!path.parent_path().empty()) {
            std::error_code ignored;
            fs::create_directories(path.parent_path(), ignored);
        }
    } else {
        path = "runtime_prefs.ini";
    }
    return path.lexically_normal().string();
}

std::string runtime_preferences_text() {
    std::string text;
    appendf(text, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0);
    appendf(text, "audio.muted=%d\n", g_audio_muted ? 1 : 0);
    appendf(text, "audio.latency_ms=%u\n", g_audio_latency_ms);
    appendf(text, "audio.volume_percent=%u\n", g_audio_volume_percent);
    // The device name can be longer than any fixed line buffer.
    text += "audio.device_name=" + g_audio_target_device_name + "\n";
    appendf(text, "savestate.slot=%d\n", g_savestate_slot);
    return text;
}

void load_runtime_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_latency_ms = 80;
    g_audio_volume_percent = 100;
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;

    const std::string path = runtime_preferences_path();
    if (FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) {
        // A line longer than the buffer arrives as several lines.
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file)) apply_line(buffer);
        std::fclose(file);
    }

    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    const std::string text = runtime_preferences_text();
    // Staged: a failed write keeps the previous file whole.
    bool saved = false;
    if (GBDurableFile* file = tsrt_durable_open(path.c_str())) {
        tsrt_durable_write(file, text.data(), text.size());
        saved = tsrt_durable_commit(file);  // refuses a file whose write fell short
    }
    if (!saved) std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
}
