// The one game controller in use: which device is opened (keyboards that
// present themselves as controllers are refused), its identity, and the
// label profile the menu names its buttons by.
#include <cctype>
#include <cstdio>
#include <string>
#include "platform_internal.h"

// Owned here: set by open_controller_index, closed by clear_controller_state, and null while no
// controller is open.
SDL_GameController* g_controller = nullptr;
int32_t g_controller_type = 0;
// 1 stands for the Xbox-like group, 2 for PlayStation, 3 for Nintendo, and 0 for no controller or
// an unrecognised one.
int32_t g_controller_label_profile = 0;
std::string g_controller_name;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of a non-ASCII name can be.
std::string lowered(const char* text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int profile_from_type(int32_t type) {
    switch (type) {
        case SDL_CONTROLLER_TYPE_XBOX360:
        case SDL_CONTROLLER_TYPE_XBOXONE:
        case SDL_CONTROLLER_TYPE_AMAZON_LUNA:
        case SDL_CONTROLLER_TYPE_GOOGLE_STADIA:
        case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return 1;
        case SDL_CONTROLLER_TYPE_PS3:
        case SDL_CONTROLLER_TYPE_PS4:
        case SDL_CONTROLLER_TYPE_PS5: return 2;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 3;
        default: return -1;  // decided by the name
    }
}

// Keywords in the order they are tried; the first hit decides.
int profile_from_name(const char* name) {
    static const struct {
        const char* keyword;
        int profile;
    } kKeywords[] = {
        {"xbox", 1},        {"xinput", 1},    {"stadia", 1},    {"luna", 1},    {"shield", 1},
        {"kishi", 1},       {"odin", 1},      {"retroid", 1},   {"playstation", 2}, {"dualshock", 2},
        {"dualsense", 2},   {"ps3", 2},       {"ps4", 2},       {"ps5", 2},     {"switch", 3},
        {"joy-con", 3},     {"joycon", 3},    {"nintendo", 3},
    };
    // A name containing both "xbox" and "switch" gets profile 1, since "xbox" comes first. A null
    // name matches nothing and ends at 0.
    for (const auto& k : kKeywords)
        if (string_contains_case_insensitive(name, k.keyword)) return k.profile;
    return 0;
}

}  // namespace

bool string_contains_case_insensitive(const char* haystack, const char* needle) {
    // Null or empty text never matches, so callers can pass SDL's controller name without checking
    // it.
    if (!haystack || !needle || !*haystack || !*needle) return false;
    return lowered(haystack).find(lowered(needle)) != std::string::npos;
}

const char* controller_type_name(SDL_GameControllerType type) {
    switch (static_cast<int>(type)) {
        case 1: return "Xbox 360";
        case 2: return "Xbox One";
        case 3: return "PlayStation 3";
        case 4: return "PlayStation 4";
        case 5: return "Nintendo Switch Pro";
        case 6: return "Virtual";
        case 7: return "PlayStation 5";
        case 8: return "Luna";
        case 9: return "Stadia";
        case 10: return "NVIDIA Shield";
        case 11: return "Joy-Con Left";
        case 12: return "Joy-Con Right";
        case 13: return "Joy-Con Pair";
        default: return "Unknown";
    }
}

// Derives type, label profile and name from g_controller, which must be set beforehand. The type
// reported by SDL takes precedence; the name is searched only when the type belongs to no known
// group.
void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = 0;
        g_controller_label_profile = 0;
        g_controller_name.clear();
        return;
    }
    g_controller_type = static_cast<int32_t>(SDL_GameControllerGetType(g_controller));
    const char* name = SDL_GameControllerName(g_controller);
    const int by_type = profile_from_type(g_controller_type);
    g_controller_label_profile = by_type >= 0 ? by_type : profile_from_name(name);
    g_controller_name = name && *name ? name : "Controller";
    fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(),
            controller_type_name(static_cast<SDL_GameControllerType>(g_controller_type)));
}

// Also serves as the disconnect path: bindings and axes are zeroed so that a button held at that
// moment does not stay pressed.
void clear_controller_state() {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            g_controller_button_binding_pressed[action][slot] = false;
            g_controller_axis_binding_pressed[action][slot] = false;
        }
    for (int16_t& value : g_controller_axis_values) value = 0;
    g_controller_type = 0;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    // Comes last because it has to work from the cleared binding state.
    update_effective_joypad_state();
}

// The candidate is opened and checked before the current controller is given up, so a failed or
// refused device leaves the existing one in use.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks() || !SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    const char* name = SDL_GameControllerName(controller);
    if (string_contains_case_insensitive(name, "qwerty") || string_contains_case_insensitive(name, "keyboard") ||
        string_contains_case_insensitive(name, "keypad")) {
        SDL_GameControllerClose(controller);
        return false;
    }
    // Must precede the assignment, because it closes whatever g_controller holds and sets it to
    // null. SDL counts opens of the same device, so the new handle survives even if both refer to
    // one controller.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Does nothing while a controller is open. Refused devices are passed over and the first accepted
// index wins.
void open_first_available_controller() {
    if (g_controller) return;
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (open_controller_index(index)) return;
}

// SDL's instance ID identifies the opened device and differs from the device index taken by
// open_controller_index, which can shift as devices come and go. -1 means none.
int32_t active_controller_instance_id() {
    if (!g_controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    if (!joystick) return -1;
    return SDL_JoystickInstanceID(joystick);
}
