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
#include <vector>
#include "durable_file.h"
#include "input_file.h"
#include "platform_internal.h"

namespace fs = std::filesystem;

int g_savestate_slot = 0;
std::string g_savestate_status;

namespace {

const char* const kActionKeyNames[kInputActionCount] = {
    "right",     "left",       "up",         "down",          "a",
    "b",         "select",     "start",      "fast_forward",  "toggle_max_speed",
    "save_state", "load_state", "previous_state_slot", "next_state_slot", "toggle_overlay",
    "toggle_mute", "toggle_menu", "toggle_port_ui",
};

__attribute__((format(printf, 2, 3))) void appendf(std::string& text, const char* format, ...) {
    char line[192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

long parse_long(const char* text) { return std::strtol(text, nullptr, 10); }

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

GBInputBinding make_binding(GBInputBindingType type, uint16_t code) {
    GBInputBinding binding{};
    binding.type = type;
    binding.code = type == GBInputBindingType::none ? 0 : code;
    return binding;
}

// The binding a keyboard value names; false leaves the slot as it was.
bool parse_keyboard_value(const char* value, GBInputBinding* out) {
    if (std::strcmp(value, "none") == 0) {
        *out = make_binding(GBInputBindingType::none, 0);
        return true;
    }
    if (!starts_with(value, "key:")) return false;
    // The whole number is checked: key:65540 is out of range, not scancode 4.
    const long code = parse_long(value + 4);
    if (code < 1 || code > 511) return false;
    *out = make_binding(GBInputBindingType::key, static_cast<uint16_t>(code));
    return true;
}

// The binding a controller value names; false leaves the slot as it was.
bool parse_controller_value(const char* value, GBInputBinding* out) {
    if (std::strcmp(value, "none") == 0) {
        *out = make_binding(GBInputBindingType::none, 0);
        return true;
    }
    if (starts_with(value, "button:")) {
        const long code = parse_long(value + 7);
        if (code < 0 || code > 20) return false;
        *out = make_binding(GBInputBindingType::button, static_cast<uint16_t>(code));
        return true;
    }
    if (!starts_with(value, "axis:")) return false;
    // Number and direction, ':'-separated; empty parts do not count.
    std::string rest(value + 5);
    const char* parts[2] = {nullptr, nullptr};
    int found = 0;
    for (char* p = rest.data(); *p && found < 2;) {
        if (*p == ':') {
            ++p;
            continue;
        }
        parts[found++] = p;
        char* colon = std::strchr(p, ':');
        if (!colon) break;
        *colon = '\0';
        p = colon + 1;
    }
    if (found < 2) {
        *out = make_binding(GBInputBindingType::none, 0);
        return true;
    }
    const long axis = parse_long(parts[0]);
    if (axis < 0 || axis >= 6) return false;
    const bool positive = std::strcmp(parts[1], "+") == 0;
    *out = make_binding(positive ? GBInputBindingType::axis_positive : GBInputBindingType::axis_negative,
                        static_cast<uint16_t>(axis));
    return true;
}

// "keyboard.ACTION.SLOT" or "controller.ACTION.SLOT". Returns true when the
// line changed a slot; `port_ui_controller_set` notes a controller line for
// the game-panel action (the migration below needs it).
bool apply_binding_line(const char* key, const char* value, bool* port_ui_controller_set) {
    const bool keyboard = starts_with(key, "keyboard.");
    const char* rest = key + (keyboard ? std::strlen("keyboard.") : std::strlen("controller."));
    const char* dot = std::strrchr(rest, '.');
    if (!dot) return false;
    const long slot = parse_long(dot + 1);
    if (slot != 0 && slot != 1) return false;
    std::string name(rest, static_cast<size_t>(dot - rest));
    GBInputAction action{};
    if (!parse_input_action_name(name.c_str(), &action)) return false;
    GBInputBinding binding{};
    if (!(keyboard ? parse_keyboard_value(value, &binding) : parse_controller_value(value, &binding))) return false;
    const int a = static_cast<int>(action);
    if (keyboard) {
        g_keyboard_bindings[a][slot] = binding;
    } else {
        g_controller_bindings[a][slot] = binding;
        if (action == GBInputAction::toggle_port_ui) *port_ui_controller_set = true;
    }
    return true;
}

void apply_line(char* raw, bool* port_ui_controller_set) {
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
        g_audio_muted.store(std::strcmp(value, "0") != 0);
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        const long ms = parse_long(value);
        // No upper limit here, but a number past 32 bits must not wrap.
        if (ms > 0) g_audio_latency_ms = ms > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        const long volume = parse_long(value);
        if (volume >= 0) g_audio_volume_percent.store(volume > 200 ? 200u : static_cast<uint32_t>(volume));
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        const long slot = parse_long(value);
        if (slot >= 0 && slot <= 9) g_savestate_slot = static_cast<int>(slot);
    } else if (starts_with(key, "keyboard.") || starts_with(key, "controller.")) {
        apply_binding_line(key, value, port_ui_controller_set);
    }
}

}  // namespace

char* trim_ascii(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    return text;
}

bool parse_input_action_name(const char* name, GBInputAction* out) {
    if (!name) return false;
    for (int i = 0; i < kInputActionCount; ++i)
        if (std::strcmp(name, kActionKeyNames[i]) == 0) {
            if (out) *out = static_cast<GBInputAction>(i);
            return true;
        }
    return false;
}

const char* input_action_config_name(GBInputAction action) {
    const int i = static_cast<int>(action);
    return i >= 0 && i < kInputActionCount ? kActionKeyNames[i] : "unknown";
}

std::string binding_to_config_value(const GBInputBinding& binding) {
    char text[64];
    switch (binding.type) {
        case GBInputBindingType::key: std::snprintf(text, sizeof text, "key:%d", binding.code); break;
        case GBInputBindingType::button: std::snprintf(text, sizeof text, "button:%d", binding.code); break;
        case GBInputBindingType::axis_positive: std::snprintf(text, sizeof text, "axis:%d:+", binding.code); break;
        case GBInputBindingType::axis_negative: std::snprintf(text, sizeof text, "axis:%d:-", binding.code); break;
        default: std::snprintf(text, sizeof text, "none"); break;
    }
    return text;
}

namespace {

// The directories SDL_GetPrefPath would have to make for our preference
// directory (its rule: XDG_DATA_HOME, else ~/.local/share), deepest first.
std::vector<fs::path> missing_preference_dirs(fs::path* expected) {
    fs::path base;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && data_home[0] != '\0')
        base = data_home;
    else if (home && home[0] != '\0')
        base = fs::path(home) / ".local" / "share";
    else
        return {};
    *expected = (base / "tessaline" / "runtime").lexically_normal();
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = *expected; !p.empty() && p != p.root_path() && !fs::exists(p, ec); p = p.parent_path())
        missing.push_back(p);
    return missing;
}

}  // namespace

std::string runtime_preferences_path(bool create_directory) {
    // SDL makes the directory when it names it; a run that only reads (or
    // saves nothing) must not leave an empty one behind, so what it made
    // for a mere look-up is removed again (only while still empty).
    fs::path expected;
    const std::vector<fs::path> missing =
        create_directory ? std::vector<fs::path>{} : missing_preference_dirs(&expected);
    std::string dir;
    if (char* pref = SDL_GetPrefPath("tessaline", "runtime")) {
        dir = pref;
        SDL_free(pref);
    }
    fs::path path;
    if (!dir.empty()) {
        path = fs::path(dir) / "runtime_prefs.ini";
        std::error_code ignored;
        if (create_directory && !path.parent_path().empty()) fs::create_directories(path.parent_path(), ignored);
        if (!missing.empty() && path.parent_path().lexically_normal() == expected)
            for (const fs::path& made : missing)
                if (!fs::remove(made, ignored)) break;  // not empty (or not ours to remove)
    } else {
        path = "runtime_prefs.ini";
    }
    return path.lexically_normal().string();
}

std::string runtime_preferences_text() {
    std::string text;
    appendf(text, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0);
    appendf(text, "audio.muted=%d\n", g_audio_muted.load() ? 1 : 0);
    appendf(text, "audio.latency_ms=%u\n", g_audio_latency_ms);
    appendf(text, "audio.volume_percent=%u\n", g_audio_volume_percent.load());
    // The device name can be longer than any fixed line buffer.
    text += "audio.device_name=" + g_audio_target_device_name + "\n";
    appendf(text, "savestate.slot=%d\n", g_savestate_slot);
    for (int a = 0; a < kInputActionCount; ++a)
        for (int slot = 0; slot < 2; ++slot)
            appendf(text, "keyboard.%s.%d=%s\n", kActionKeyNames[a], slot,
                    binding_to_config_value(g_keyboard_bindings[a][slot]).c_str());
    for (int a = 0; a < kInputActionCount; ++a)
        for (int slot = 0; slot < 2; ++slot)
            appendf(text, "controller.%s.%d=%s\n", kActionKeyNames[a], slot,
                    binding_to_config_value(g_controller_bindings[a][slot]).c_str());
    return text;
}

void load_runtime_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;

    bool port_ui_controller_set = false;
    const std::string path = runtime_preferences_path();
    // Only a regular file is read: a device or a pipe in its place (say a
    // link to /dev/zero) would never end or never start.
    // Like an unreadable file, it leaves the defaults, silently.
    if (FILE* file = path.empty() ? nullptr : tsrt_open_input_file(path.c_str(), nullptr, nullptr)) {
        // Whole lines of any length: a long device name is read intact, and
        // no tail of a line is ever taken as a line of its own.
        char* line = nullptr;
        size_t capacity = 0;
        while (getline(&line, &capacity, file) >= 0) apply_line(line, &port_ui_controller_set);
        std::free(line);
        std::fclose(file);
    }

    // Older files had no game-panel action and gave its button (right stick
    // click) to the menu's second slot; such a binding goes back to the panel.
    GBInputBinding& menu_slot1 = g_controller_bindings[static_cast<int>(GBInputAction::toggle_menu)][1];
    if (!port_ui_controller_set && menu_slot1.type == GBInputBindingType::button && menu_slot1.code == 8)
        menu_slot1 = make_binding(GBInputBindingType::none, 0);

    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path(true);
    const std::string text = runtime_preferences_text();
    // Staged: a failed write keeps the previous file whole.
    bool saved = false;
    if (GBDurableFile* file = tsrt_durable_open(path.c_str())) {
        tsrt_durable_write(file, text.data(), text.size());
        saved = tsrt_durable_commit(file);  // refuses a file whose write fell short
    }
    if (!saved) std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
}
