// The settings menu and the overlay, drawn with Dear ImGui inside a present
// (between NewFrame and Render). The menu edits display, speed, palette,
// audio, savestate and binding settings that other pieces own, and saves the
// preferences after the audio, slot and binding changes; the game keeps
// running behind it. What a button does lives in a menu_* function of its
// own, so that the behaviour does not depend on the drawing.
#include <imgui.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include "audio_stats.h"
#include "platform_internal.h"

namespace fs = std::filesystem;

// Draws two windows from shared front-end globals: a full-size settings menu made of section
// functions, and a small overlay of statistics. Each section reads the globals anew on every
// frame, usually into a local copy that the ImGui widget edits, and a changed value is then stored
// or passed to a function that applies it. Controls with several effects go through the menu_*
// functions, which set the globals first and then call the code that derives state from them.
// Binding capture spans frames: a click marks the waiting slot, and the editor shows it as waiting
// until the capture flag is cleared.
bool g_show_menu = false;
bool g_show_overlay = false;
bool g_vsync = false;

namespace {

constexpr const char* kGuideHint = "Guide / Home: Settings Menu";

// The active slot's file, or "" when no path can be formed.
std::string active_slot_path() {
    char buffer[kPersistencePathSize];
    // An empty string stands for failure, which callers test before they show or look up the path.
    if (!sdl_get_savestate_path(buffer, sizeof buffer, g_registered_ctx, g_savestate_slot)) return {};
    return buffer;
}

const GBInterpreterHotspot* top_hotspot(const GBContext* ctx) {
    // Only index 0 is read, so this is the top hotspot just as long as the array keeps its busiest
    // entry first. An unused entry or one without hits gives null, and the callers then leave the
    // lines out.
    const GBInterpreterHotspot& first = ctx->hotspots[0];
    return first.used && first.entries != 0 ? &first : nullptr;
}

bool slot_file_present(const std::string& path) {
    if (path.empty()) return false;
    // The error_code form keeps a file system error from throwing in the middle of a frame; an
    // error counts as absent.
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

void draw_display_section() {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::Text("Performance: %.1f FPS", io.Framerate);
    ImGui::Separator();
    ImGui::TextDisabled("Graphics");
    // Stay 0 x 0 when there is no window.
    int window_w = 0, window_h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &window_w, &window_h);
    ImGui::Text("Window: %d x %d", window_w, window_h);
    // The factor is relative to the 160 pixel wide Game Boy screen: a viewport 480 wide shows as
    // 3.00x.
    ImGui::Text("Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h, g_game_viewport.w / 160.0);

    // The widget edits a copy because set_fullscreen_enabled has to see the request while
    // g_fullscreen still holds the present state.
    bool fullscreen = g_fullscreen;
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) set_fullscreen_enabled(fullscreen);
    int mode = g_render_scaling_mode;
    if (ImGui::Combo("Scaling Mode", &mode, g_render_scaling_mode_names, 4)) {
        // The mode is stored before the viewport is recomputed, since update_game_viewport takes
        // no argument. The filter below follows the same order.
        g_render_scaling_mode = mode;
        update_game_viewport();
    }
    int filter = g_render_filter_mode;
    if (ImGui::Combo("Scale Filter", &filter, g_render_filter_names, 2)) {
        g_render_filter_mode = filter;
        update_render_filter();
    }
    if (g_fullscreen) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    } else {
        // Scales 1 to 8 map to list indices 0 to 7, so scale 5 selects index 4. The clamp keeps an
        // out-of-range scale from indexing past the names.
        int entry = std::clamp(g_scale, 1, 8) - 1;
        if (ImGui::Combo("Window Size", &entry, g_scale_names, 8)) {
            g_scale = entry + 1;
            apply_window_scale_preset();
        }
    }
}

constexpr ImGuiSliderFlags kClamped = ImGuiSliderFlags_AlwaysClamp;

void draw_runtime_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Runtime");
    // The checkbox has already written g_vsync when the renderer is tested, so without a renderer
    // the choice is still kept and only the SDL call is skipped.
    if (ImGui::Checkbox("V-Sync", &g_vsync) && g_renderer) SDL_RenderSetVSync(g_renderer, g_vsync ? 1 : 0);
    ImGui::Checkbox("Show Overlay", &g_show_overlay);
    ImGui::Checkbox("Smooth Slow Frames", &g_smooth_lcd_transitions);
    // Every slider clamps what is typed into it (Ctrl+click) too, not only
    // what is dragged.
    if (ImGui::SliderInt("Speed %", &g_speed_percent, 10, 500, "%d", kClamped)) reset_audio_output_buffer(true);
    if (ImGui::Button("Reset Speed")) menu_reset_speed();
    // Shown apart from the slider because the slider holds only the chosen speed, while the
    // shortcut modes named in the note below are separate flags.
    ImGui::Text("Effective Speed: %d%%", effective_speed_percent());
    if (const char* note = menu_speed_note()) ImGui::TextDisabled("%s", note);
    // An out-of-range index is shown as the nearest palette, but the global changes only when the
    // user picks one.
    int palette = std::clamp(g_palette_idx, 0, 2);
    if (ImGui::Combo("Palette", &palette, g_palette_names, 3)) g_palette_idx = palette;
}

void draw_audio_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Audio");
    if (ImGui::Checkbox("Enable Audio Output", &g_audio_output_enabled)) {
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    // The mute flag and the volume are atomics, while ImGui needs a plain variable to edit, so
    // each is loaded into a local and stored back on a change.
    bool muted = g_audio_muted.load();
    if (ImGui::Checkbox("Mute", &muted)) {
        g_audio_muted.store(muted);
        save_runtime_preferences();
    }
    // The limit is applied while the value is still unsigned; a huge value cast to int first could
    // turn negative and pass the limit.
    int volume = static_cast<int>(std::min<uint32_t>(g_audio_volume_percent.load(), 200));
    // The slider reports every changed step of a drag, so the preferences are saved at each of
    // those steps and not just on release.
    if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 200, "%d", kClamped)) {
        g_audio_volume_percent.store(static_cast<uint32_t>(std::clamp(volume, 0, 200)));
        save_runtime_preferences();
    }

    const char* requested = g_audio_target_device_name.empty() ? "System Default" : g_audio_target_device_name.c_str();
    if (ImGui::BeginCombo("Output Device", requested)) {
        const bool default_selected = g_audio_target_device_name.empty();
        // Stays empty when "System Default" is picked, which is later passed on as null. The
        // separate flag tells that choice apart from no choice at all.
        std::string chosen;
        bool choose = false;
        if (ImGui::Selectable("System Default", default_selected)) choose = true;
        if (default_selected) ImGui::SetItemDefaultFocus();
        for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
            const std::string& name = g_audio_output_devices[i];
            const bool selected = !default_selected && name == g_audio_target_device_name;
            // ImGui derives an item's identity from its label, so the index keeps two devices with
            // the same name apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name.c_str(), selected)) {
                // Copied, not referenced, because the device list may be replaced before the name
                // is used.
                chosen = name;
                choose = true;
            }
            ImGui::PopID();
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
        // Acted on after the list is drawn: a reopen may change it.
        if (choose) menu_select_output_device(chosen.empty() ? nullptr : chosen.c_str());
    }

    // Values past the slider's range (a hand-edited file) show as its end.
    int latency = static_cast<int>(std::min<uint32_t>(g_audio_latency_ms, INT_MAX));
    if (ImGui::SliderInt("Target Audio Latency (ms)", &latency, 20, 250, "%d", kClamped))
        menu_set_audio_latency(static_cast<uint32_t>(std::clamp(latency, 20, 250)));

    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);

    ImGui::Text("Requested Output: %s", requested);
    ImGui::Text("Active Output: %s",
                g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    if (menu_requested_device_unavailable())
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    ImGui::Text("Ring Buffer: %u / %u samples", audio_ring_fill(), kAudioRingFrames);
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u",
                static_cast<unsigned>(g_audio_device_sample_rate), g_audio_device_buffer_samples,
                g_audio_start_threshold, g_audio_low_watermark);
    if (menu_audio_pause_note_shown()) ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    if (ImGui::Button("Reset Audio")) menu_reset_audio();
}

void draw_savestate_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Savestates");
    // Slots are stored as 0 to 9 and shown as 1 to 10, so stored slot 2 appears as 3 and is turned
    // back by the subtraction below.
    int shown = std::clamp(g_savestate_slot, 0, 9) + 1;
    if (ImGui::SliderInt("Active Slot", &shown, 1, 10, "%d", kClamped)) menu_set_active_slot(shown - 1);
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) menu_delete_savestate_slot();
    // Formed after the slider and buttons have acted, so a slot changed or deleted in this frame
    // already shows its new path and status.
    const std::string path = active_slot_path();
    ImGui::Text("Slot File: %s", path.empty() ? "(unavailable)" : path.c_str());
    ImGui::Text("Slot Status: %s", slot_file_present(path) ? "Present" : "Empty");
    if (!g_savestate_status.empty()) ImGui::TextWrapped("%s", g_savestate_status.c_str());
}

void draw_controls_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Controls");
    if (g_controller) {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(static_cast<SDL_GameControllerType>(g_controller_type)));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // One binding table per device holds both groups: actions below kJoypadActionCount are
    // gameplay inputs, and those from there up to kInputActionCount are shortcuts. The four
    // editors draw these two ranges for each device.
    render_binding_editor("Keyboard Gameplay", GBBindingCaptureDevice::keyboard, g_keyboard_bindings, 0,
                          kJoypadActionCount);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", GBBindingCaptureDevice::controller, g_controller_bindings, 0,
                          kJoypadActionCount);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", GBBindingCaptureDevice::keyboard, g_keyboard_bindings,
                          kJoypadActionCount, kInputActionCount);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", GBBindingCaptureDevice::controller, g_controller_bindings,
                          kJoypadActionCount, kInputActionCount);
    if (g_binding_capture_active) {
        ImGui::Separator();
        // Checked against the table's bounds below before it indexes the names, with "?" for a
        // value outside them.
        const int action = static_cast<int>(g_binding_capture_action);
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == GBBindingCaptureDevice::keyboard ? "keyboard" : "controller",
                            action >= 0 && action < kInputActionCount ? g_input_action_names[action] : "?",
                            g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) menu_cancel_binding_capture();
    }
    if (ImGui::Button("Reset Controls")) menu_reset_controls();
    ImGui::TextDisabled("Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("%s", kGuideHint);
    ImGui::BulletText("Escape: Settings Menu");
}

// Needs a non-null context; the menu calls it only after menu_interpreter_panel_shown has checked
// that.
void draw_interpreter_section(const GBContext* ctx) {
    ImGui::Separator();
    ImGui::TextDisabled("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    // The casts make the 64-bit counters match %llu on platforms where their type is unsigned
    // long.
    ImGui::Text("Interp Entries: %llu", static_cast<unsigned long long>(ctx->interpreter_entries));
    ImGui::Text("Total Fallbacks: %llu", static_cast<unsigned long long>(ctx->dispatch_fallbacks));
    ImGui::Text("Interp Instr: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interpreter_instructions),
                static_cast<unsigned long long>(ctx->interpreter_instructions));
    ImGui::Text("Interp Cycles: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interpreter_cycles),
                static_cast<unsigned long long>(ctx->interpreter_cycles));
    if (const GBInterpreterHotspot* hot = top_hotspot(ctx)) {
        ImGui::Text("Top Hotspot: %03X:%04X", hot->bank, hot->address);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", static_cast<unsigned long long>(hot->entries),
                    static_cast<unsigned long long>(hot->instructions), static_cast<unsigned long long>(hot->cycles));
    }
    if (ctx->coverage_gap.recorded)
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap.opcode, ctx->coverage_gap.bank,
                    ctx->coverage_gap.address);
}

}  // namespace

// ---- What the menu's controls do ----

void menu_reset_speed() {
    g_speed_percent = 100;
    // Max speed is a separate mode, so restoring 100 percent alone would not end it. An active
    // fast forward is left as it is.
    g_max_speed_mode = false;
    reset_audio_output_buffer(true);
}

const char* menu_speed_note() {
    // Fast forward is tested first, so its note is the one shown when both modes are on. Null
    // means there is nothing to say.
    if (g_fast_forward_active) return "Fast forward shortcut is active.";
    if (g_max_speed_mode) return "Max speed shortcut is active.";
    return nullptr;
}

bool menu_audio_pause_note_shown() {
    // A speed of 150 shows the note and 100 does not. A speed of 0 or less does not count as a
    // changed speed here, but either shortcut mode shows the note whatever the percentage is.
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}

bool menu_requested_device_unavailable() {
    // An empty name is the system default, which cannot be missing from the list.
    if (g_audio_target_device_name.empty()) return false;
    // An exact name match against the list as last refreshed, so a device plugged in since then
    // still counts as unavailable until the list is renewed.
    return std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) ==
           g_audio_output_devices.end();
}

void menu_select_output_device(const char* name) {
    // Null and "" both select the system default, which is stored as an empty name.
    if (name && *name)
        g_audio_target_device_name = name;
    else
        g_audio_target_device_name.clear();
    // Saved before the reopen, so the choice is kept whatever comes of opening the device.
    save_runtime_preferences();
    reopen_audio_output_device(true);
}

void menu_set_audio_latency(uint32_t latency_ms) {
    // The latency must be stored first, because the threshold update takes no argument. The value
    // is not limited here; the slider's caller passes 20 to 250.
    g_audio_latency_ms = latency_ms;
    update_audio_latency_thresholds();
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

void menu_reset_audio() {
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    // Cleared before the reopen below, so that the reopen asks for the default device. The save
    // comes last and therefore covers all of the values set here.
    g_audio_target_device_name.clear();
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_runtime_preferences();
}

void menu_set_active_slot(int slot) {
    // Limited here as well as in the slider, so any caller ends up with a valid slot: 12 becomes 9
    // and -1 becomes 0.
    g_savestate_slot = std::clamp(slot, 0, 9);
    save_runtime_preferences();
}

void menu_delete_savestate_slot() {
    const int slot = g_savestate_slot;
    char buffer[kPersistencePathSize];
    if (!savestate_slot_path("Delete", g_registered_ctx, slot, buffer, sizeof buffer)) return;
    std::error_code ec;
    // fs::remove returns false both for a missing file and for an error, and only the error code
    // tells them apart. That gives three outcomes below: deleted, failed with the path as detail,
    // and no such file.
    const bool removed = fs::remove(buffer, ec);
    if (removed)
        set_savestate_status("Delete", slot, !ec, buffer);
    else if (ec)
        set_savestate_status("Delete", slot, false, buffer);
    else
        set_savestate_status("Delete", slot, false, "Slot file does not exist");
}

void menu_start_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot) {
    // Only marks which slot is waiting. One set of globals holds the target, so starting a capture
    // while another waits simply moves the wait to the new slot.
    g_binding_capture_active = true;
    g_binding_capture_device = device;
    g_binding_capture_action = action;
    g_binding_capture_slot = slot;
}

void menu_cancel_binding_capture() {
    // The action keeps its old value; the menu looks at it only while the active flag is set.
    g_binding_capture_active = false;
    g_binding_capture_device = GBBindingCaptureDevice::none;
    g_binding_capture_slot = 0;
}

void menu_reset_controls() {
    // The defaults go in first, so that both the recomputed joypad state and the saved preferences
    // reflect them.
    set_default_input_bindings();
    update_effective_joypad_state();
    save_runtime_preferences();
}

void menu_reset_display() {
    g_scale = 5;
    // The speed, palette and overlay are part of this reset too, along with max speed mode further
    // down. Nothing is saved here.
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = true;
    g_vsync = false;
    if (g_renderer) SDL_RenderSetVSync(g_renderer, 0);
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    // Runs after the filter mode above is set, since it takes its input from the global.
    update_render_filter();
    if (g_window) {
        if (g_fullscreen) {
            set_fullscreen_enabled(false);
            // Read again because leaving fullscreen may fail. If it did, only the viewport is
            // recomputed for the new scaling mode; otherwise the window takes the size of the new
            // scale.
            if (g_fullscreen)
                update_game_viewport();
            else
                apply_window_scale_preset();
        } else {
            apply_window_scale_preset();
        }
    } else {
        // Without a window there is nothing to switch, so just the flag is cleared.
        g_fullscreen = false;
    }
    // Needed because the speed was changed above, as in menu_reset_speed.
    reset_audio_output_buffer(true);
}

void menu_quit() {
    // Set before the event is queued, so the value is in place when the quit is handled.
    g_exit_action = 0;
    // Quitting goes through the SDL event queue instead of ending the process here, in the middle
    // of drawing a frame.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

bool menu_interpreter_panel_shown(const GBContext* ctx) {
    // False for a null context, so callers can use this as their null check. The panel stays
    // hidden until a fallback, an interpreter entry or a coverage gap has been counted.
    return ctx && (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap.recorded);
}

float binding_slot_button_width(float available, float clear_width, float spacing) {
    // Narrow layout: a slot button and its Clear button have a line to themselves. With 500
    // available, a Clear width of 60 and spacing of 10, the button gets 430. The floor of 120 wins
    // even when the line is too short for it.
    if (available < 720.0f) return std::max(120.0f, available - clear_width - spacing);
    // Wide layout: the action's name takes 26 percent, and two slot buttons with two Clear buttons
    // share the rest. With 1000 available, 60 and 10 as before, that is 1000 - 260 - 120 - 40 =
    // 580, or 290 for each button.
    return std::max(120.0f, (available - 0.26f * available - 2.0f * clear_width - 4.0f * spacing) / 2.0f);
}

// ---- Bindings as the menu names them ----

std::string binding_display_label(const GBInputBinding& binding) {
    switch (binding.type) {
        case GBInputBindingType::key: {
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
            // SDL returns an empty string for a scancode without a name, so the number is shown in
            // that case.
            if (name && *name) return name;
            return "Scancode " + std::to_string(binding.code);
        }
        case GBInputBindingType::button: {
            // Generic, Xbox-style, PlayStation-style, Nintendo-style.
            static const char* const kFaceLabels[7][4] = {
                {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
                {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
                {"West Face", "West Face", "West Face", "West Face"},
                {"North Face", "North Face", "North Face", "North Face"},
                {"Back / Select", "View / Back", "Create / Share", "-"},
                {"Guide / Home", "Xbox / Guide", "PS", "Home"},
                {"Start", "Menu / Start", "Options", "+"},
            };
            static const char* const kShoulderLabels[2][4] = {
                {"Left Shoulder", "LB", "L1", "L"},
                {"Right Shoulder", "RB", "R1", "R"},
            };
            static const char* const kDpadLabels[4] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
            // Picks the column of the label tables; a value outside 1 to 3 falls back to the
            // generic column 0.
            const int profile = g_controller_label_profile >= 1 && g_controller_label_profile <= 3
                                    ? g_controller_label_profile
                                    : 0;
            const int button = binding.code;
            // The tests run in ascending order and each relies on the ones before it. Codes 7 and
            // 8 are gone by the time the shoulders are reached, so code 10 gives row 1, the right
            // shoulder, and code 12 gives D-pad index 1, down.
            if (button <= 6) return kFaceLabels[button][profile];
            if (button == 7) return "Left Stick Click";
            if (button == 8) return "Right Stick Click";
            if (button <= 10) return kShoulderLabels[button - 9][profile];
            if (button <= 14) return kDpadLabels[button - 11];
            return "Controller Button";
        }
        case GBInputBindingType::axis_positive: {
            // Indexed by SDL's axis number. SDL's vertical axes grow downwards, so the positive
            // side of axis 1 is "Left Stick Down" and its negative side is "Left Stick Up".
            static const char* const kLabels[6] = {"Left Stick Right",  "Left Stick Down", "Right Stick Right",
                                                   "Right Stick Down",  "Left Trigger",    "Right Trigger"};
            return binding.code < 6 ? kLabels[binding.code] : "Axis +";
        }
        case GBInputBindingType::axis_negative: {
            // The triggers have the same names as in the positive table, because their labels
            // carry no direction.
            static const char* const kLabels[6] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                                   "Right Stick Up",  "Left Trigger",  "Right Trigger"};
            return binding.code < 6 ? kLabels[binding.code] : "Axis -";
        }
        default: return "Unbound";
    }
}

void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding (*bindings)[kBindingSlots], int first_action, int end_action) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::TextDisabled("%s", title);
    const float w = ImGui::GetContentRegionAvail().x;
    const float clear_w = ImGui::CalcTextSize("Clear").x + 2.0f * style.FramePadding.x + 12.0f;
    // Must use the same limit as binding_slot_button_width, or the buttons would be sized for one
    // layout and placed in the other.
    const bool wide = w >= 720.0f;
    const float slot_w = binding_slot_button_width(w, clear_w, style.ItemSpacing.x);
    // The range is half open and is cut to the known actions. The index is the action's absolute
    // number, so shortcuts index the same table without an offset.
    for (int action = std::max(first_action, 0); action < std::min(end_action, kInputActionCount); ++action) {
        // The title, action and slot together make each button's identity unique. Without them the
        // many "Clear" buttons, and the same action in the keyboard and controller editors, would
        // collide. Every push here has its pop below.
        ImGui::PushID(title);
        ImGui::PushID(action);
        ImGui::TextUnformatted(g_input_action_names[action]);
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            ImGui::PushID(slot);
            // In the wide layout the first slot starts at the column after the name and the second
            // follows it. In the narrow one no SameLine is called, so each slot begins a new line.
            if (wide) {
                if (slot == 0)
                    ImGui::SameLine(0.26f * w);
                else
                    ImGui::SameLine();
            }
            // Device, action and slot must all match, so just one button in the four editors shows
            // the prompt.
            const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                                   static_cast<int>(g_binding_capture_action) == action &&
                                   g_binding_capture_slot == slot;
            const std::string label = capturing ? "Press Input..." : binding_display_label(bindings[action][slot]);
            if (ImGui::Button(label.c_str(), ImVec2(slot_w, 0.0f)))
                menu_start_binding_capture(device, static_cast<GBInputAction>(action), slot);
            ImGui::SameLine();
            // A default-constructed binding is what clears the slot.
            if (ImGui::Button("Clear", ImVec2(clear_w, 0.0f)))
                assign_binding_slot(device, static_cast<GBInputAction>(action), slot, GBInputBinding{});
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// ---- The two windows ----

void draw_settings_menu(float ui_scale) {
    const float s = ui_scale;
    // Measured before the larger paddings are pushed below, so it reflects the style in force
    // outside this window.
    const float M = ImGui::GetFrameHeightWithSpacing();
    ImGuiIO& io = ImGui::GetIO();
    // Position and size are forced on every frame, so the menu keeps filling the display when the
    // window is resized.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    // Six style values are pushed from here on, and the PopStyleVar at the end must pop the same
    // number.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * s, 16.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18.0f * s);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Tessaline", &g_show_menu, flags)) {
        ImGui::Text("Tessaline");
        ImGui::TextDisabled("Settings");
        ImGui::SameLine();
        // Only clears the flag; the rest of this frame's menu is still drawn.
        if (ImGui::Button("Resume")) g_show_menu = false;
        ImGui::Separator();
        ImGui::TextWrapped("Toggle menu: %s", kGuideHint);
        ImGui::TextWrapped("Escape also opens or closes the menu.");
        ImGui::Separator();

        // A negative height leaves that much room below the scrolling area for the separator and
        // the bottom buttons: with M at 30, 90 pixels stay free.
        if (ImGui::BeginChild("SettingsScroll", ImVec2(0.0f, -3.0f * M), false, 0)) {
            draw_display_section();
            draw_runtime_section();
            draw_audio_section();
            draw_savestate_section();
            draw_controls_section();
            if (menu_interpreter_panel_shown(g_registered_ctx)) draw_interpreter_section(g_registered_ctx);
        }
        // ImGui requires EndChild, and End further down, even when the matching Begin call
        // returned false, so both stand outside their if blocks.
        ImGui::EndChild();
        ImGui::Separator();

        // Two equal buttons with one gap between them: 810 pixels and a gap of 10 give 400 each.
        const float button_w = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
        if (ImGui::Button("Reset Display", ImVec2(button_w, 0.0f))) menu_reset_display();
        ImGui::SameLine();
        if (ImGui::Button("Quit", ImVec2(button_w, 0.0f))) menu_quit();
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
}

void draw_overlay() {
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    // The focus and navigation flags keep the overlay from taking keyboard or controller focus
    // when it appears.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                                   ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Called before the summary is fetched further down, so the text printed in this frame
        // includes the update.
        update_audio_stats_from_ring();
        ImGui::Text("FPS: %.1f", ImGui::GetIO().Framerate);
        ImGui::Text("%s", "Press ESC for Menu");
        ImGui::Text("%s", "Use F1 or a shortcut binding for Overlay");
        // Limits the index for the name lookup without changing the setting itself.
        const int mode = std::clamp(g_render_scaling_mode, 0, 3);
        ImGui::Text("Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h, g_render_scaling_mode_names[mode]);
        // Guards the two averages against division by zero: a total of 120 ms over 60 frames
        // prints 2.0. The lines further down in this block also wait for the first timed frame.
        if (g_timing_frame_count > 0) {
            ImGui::Text("Render: %.1fms, VSync: %.1fms", g_timing_render_total / g_timing_frame_count,
                        g_timing_vsync_total / g_timing_frame_count);
            ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", g_last_timing.upload_ms, g_last_timing.compose_ms,
                        g_last_timing.present_ms);
            // Relaxed order is enough because the count is only displayed and nothing else is read
            // on the strength of it.
            const uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
            // The 64-bit count is limited before the cast, so a very large one shows as the
            // maximum instead of wrapping to a small number.
            ImGui::Text("AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), kAudioRingFrames,
                        static_cast<unsigned>(std::min<uint64_t>(underruns, UINT32_MAX)));
            ImGui::Text("Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
            ImGui::TextUnformatted(audio_stats_get_summary());
            const GBContext* ctx = g_registered_ctx;
            // Also covers a null context, so the reads inside need no check of their own.
            if (menu_interpreter_panel_shown(ctx)) {
                ImGui::Separator();
                ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                            static_cast<unsigned long long>(ctx->dispatch_fallbacks),
                            static_cast<unsigned long long>(ctx->interpreter_entries));
                if (const GBInterpreterHotspot* hot = top_hotspot(ctx))
                    ImGui::Text("Hotspot: %03X:%04X (%llu hits)", hot->bank, hot->address,
                                static_cast<unsigned long long>(hot->entries));
            }
        }
    }
    ImGui::End();
}
