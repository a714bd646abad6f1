// State and helpers shared by the front-end's source files (window and
// start-up, presentation, frame dumps, pacing, and the input, audio, menu,
// preferences and host-file pieces). Not part of the interface main uses;
// the tests include it to reach the pure pieces directly.
#pragma once
#include <SDL.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "gb_platform.h"

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;
constexpr uint32_t kFrameCycles = 70224;

// ---- Window, renderer and start-up state ----
extern bool g_benchmark_mode;
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
extern int g_scale;
extern int g_windowed_width;
extern int g_windowed_height;
extern SDL_Rect g_game_viewport;
extern bool g_fullscreen;
extern bool g_app_suspended;
extern bool g_renderer_reset_pending;
extern uint8_t g_exit_action;
extern GBContext* g_registered_ctx;
extern bool g_smooth_lcd_transitions;
extern GBTimingInfo g_last_timing;
extern bool g_imgui_ready;  // a Dear ImGui context and both backends exist

// True for the exact values of TESSALINE_BENCHMARK that select headless mode.
bool benchmark_env_value_selects(const char* value);
// Clamps init's scale argument to 1..8.
int clamp_window_scale(int scale);
// A performance-counter reading in milliseconds (0 for a zero frequency).
double counter_to_ms(uint64_t counter, uint64_t frequency);
double now_ms();

void set_app_suspended(bool suspended);
void set_fullscreen_enabled(bool enabled);

// ---- Presentation ----
extern int g_render_scaling_mode;
extern int g_render_filter_mode;
extern int g_palette_idx;
extern const char* const g_render_scaling_mode_names[4];
extern const char* const g_render_filter_names[2];
extern const char* const g_scale_names[8];
extern const char* const g_palette_names[3];
extern const uint32_t g_palettes[3][4];
extern uint32_t g_last_guest_framebuffer[kScreenPixels];
extern bool g_last_guest_framebuffer_valid;
extern int g_frame_count;
extern uint64_t g_present_count;
extern double g_timing_render_total;

// Viewport of the picture: without a window it follows the scale alone.
SDL_Rect compute_game_viewport(bool has_window, int window_width, int window_height, int mode, int scale);
void update_game_viewport();
bool recreate_streaming_texture();
void update_render_filter();
void apply_window_scale_preset();
// The window title a present sets, or "" when it leaves the title alone.
std::string window_title_for_present(bool new_guest_frame, int frame_count, uint64_t present_count);
// The shade (0 lightest .. 3 darkest) a pixel shows, or -1 for any other
// colour: the picture processor's four DMG shades and the first palette's.
int dmg_shade_of(uint32_t pixel);
// Writes 144 rows into a texture buffer whose rows are `pitch` bytes apart,
// recolouring DMG shades unless the palette is 0.
void upload_pixels(const uint32_t* pixels, void* dst, int pitch, int palette);
// Kept-frame bookkeeping for start-up and savestate loads.
void reset_presentation_state();

// ---- Frame dumps ----
constexpr int kMaxDumpFrames = 100;
extern int g_dump_frames[kMaxDumpFrames];
extern int g_dump_count;
extern int g_dump_present_frames[kMaxDumpFrames];
extern int g_dump_present_count;
extern std::string g_screenshot_prefix;

// Rebuilds a frame list from comma-separated numbers; returns the count.
int parse_frame_list(const char* text, int* out, int capacity);
uint32_t frame_hash(const uint32_t* pixels);
// Writes one PPM file and prints its hash and result lines; true when the
// file was written and closed without an error.
bool save_ppm(const char* path, const uint32_t* pixels, int frame_number, int width, int height);
// Dumps for one present, after the counters were advanced.
void write_frame_dumps(const uint32_t* pixels, bool new_guest_frame);

// ---- Pacing ----
extern int g_speed_percent;
extern bool g_fast_forward_active;
extern bool g_max_speed_mode;
extern uint32_t g_timing_frame_count;
extern double g_timing_vsync_total;

int effective_speed_percent();
// Counter ticks for `cycles` guest T-cycles at `speed` percent, exact for any
// counter frequency; `remainder` carries the fraction between calls.
uint64_t pacing_ticks(uint32_t cycles, uint64_t frequency, uint32_t speed, uint64_t* remainder);
// True when this pacing call skips its wait to refill a draining audio ring;
// `publications_seen` is the caller's note of the publication count.
bool pacing_refill_exemption(uint64_t* publications_seen);

// ---- Menu and overlay ----
extern bool g_show_menu;     // the menu has priority over the overlay
extern bool g_show_overlay;
extern bool g_vsync;
// Both windows are drawn between ImGui::NewFrame and ImGui::Render.
void draw_settings_menu(float ui_scale);
void draw_overlay();
// What the menu's controls do, apart from the drawing.
void menu_reset_display();
void menu_reset_speed();
void menu_reset_audio();
void menu_reset_controls();
void menu_quit();  // pushes SDL_QUIT, which the next poll reports
// Null (or "") chooses the system default; saves, then reopens the device.
void menu_select_output_device(const char* name);
// Stores the latency, recomputes the thresholds, empties the ring, saves.
void menu_set_audio_latency(uint32_t latency_ms);
void menu_set_active_slot(int slot);  // 0..9, saved
void menu_delete_savestate_slot();
void menu_cancel_binding_capture();
// The note under the effective speed, or null.
const char* menu_speed_note();
bool menu_audio_pause_note_shown();
bool menu_requested_device_unavailable();
// The interpreter panel (and the overlay's interpreter lines) are shown.
bool menu_interpreter_panel_shown(const GBContext* ctx);
// Width of a binding slot button for an editor `available` units wide.
float binding_slot_button_width(float available, float clear_width, float spacing);

// ---- Input ----
// Eighteen actions: eight drive the game's joypad, ten are front-end shortcuts.
enum class GBInputAction : int32_t {
    right = 0,
    left = 1,
    up = 2,
    down = 3,
    a = 4,
    b = 5,
    select = 6,
    start = 7,
    fast_forward = 8,
    toggle_max_speed = 9,
    save_state = 10,
    load_state = 11,
    previous_state_slot = 12,
    next_state_slot = 13,
    toggle_overlay = 14,
    toggle_mute = 15,
    toggle_menu = 16,
    toggle_port_ui = 17,
};
constexpr int kInputActionCount = 18;
constexpr int kJoypadActionCount = 8;  // actions 0..7 drive the joypad
constexpr int kBindingSlots = 2;
constexpr int kControllerAxisCount = 6;
constexpr int kControllerAxisThreshold = 16000;

enum class GBInputBindingType : int32_t {
    none = 0,
    key = 1,            // keyboard scancode
    button = 2,         // game-controller button 0..20
    axis_positive = 3,  // game-controller axis 0..5 at or beyond +16000
    axis_negative = 4,  // the same axis at or beyond -16000
};

// One binding; the all-zero record is unbound.
struct GBInputBinding {
    GBInputBindingType type;
    uint16_t code;
};

enum class GBBindingCaptureDevice : int32_t {
    none = 0,
    keyboard = 1,
    controller = 2,
};

// Display names in action order (the binding editor's row labels).
extern const char* const g_input_action_names[kInputActionCount];

// Binding tables and their pressed flags, indexed by action and slot. The
// keyboard table holds only none/key bindings, the controller table only
// none/button/axis bindings.
extern GBInputBinding g_keyboard_bindings[kInputActionCount][kBindingSlots];
extern GBInputBinding g_controller_bindings[kInputActionCount][kBindingSlots];
extern bool g_keyboard_binding_pressed[kInputActionCount][kBindingSlots];
extern bool g_controller_button_binding_pressed[kInputActionCount][kBindingSlots];
extern bool g_controller_axis_binding_pressed[kInputActionCount][kBindingSlots];
extern int16_t g_controller_axis_values[kControllerAxisCount];
// Held state of each shortcut at its last evaluation (0..7 unused).
extern bool g_runtime_action_pressed[kInputActionCount];

extern bool g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern GBInputAction g_binding_capture_action;
extern int32_t g_binding_capture_slot;

// The joypad bytes from the bindings of actions 0..7 and from the input
// script; the shared bytes the game reads are their AND.
extern uint8_t g_manual_joypad_dpad;
extern uint8_t g_manual_joypad_buttons;
extern uint8_t g_script_joypad_dpad;
extern uint8_t g_script_joypad_buttons;

// Both tables become the built-in defaults and every pressed flag, the
// shortcut edge memory, the axis values and fast forward are cleared. The
// joypad bytes are not recomputed and nothing is saved.
void set_default_input_bindings();
// Stores one slot's binding (action 0..17, slot 0..1), clears that slot's
// pressed flags, recomputes the joypad bytes and saves the preferences.
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding);
// Completes a running capture with `binding`; always ends the capture.
void commit_binding_capture(const GBInputBinding& binding);
// Any slot of the action pressed on the keyboard or the controller.
bool input_action_held(int action);

// Event handling: false only for a quit request.
bool handle_runtime_event(const SDL_Event* event, GBContext* ctx);
// Runs the shortcuts' press edges and the fast-forward hold.
void update_runtime_action_state(GBContext* ctx);
void update_controller_axis_binding_state();
void update_effective_joypad_state();
// True when an attached port module's game panel takes the new presses.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t previous_dpad, uint8_t previous_buttons);

// The one game controller in use and how the menu names its buttons.
extern SDL_GameController* g_controller;
extern int32_t g_controller_type;           // SDL_GameControllerType, 0 when none
extern int32_t g_controller_label_profile;  // 0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo
extern std::string g_controller_name;       // "" when none
void open_first_available_controller();
bool open_controller_index(int device_index);
void refresh_controller_profile();
const char* controller_type_name(SDL_GameControllerType type);
bool string_contains_case_insensitive(const char* haystack, const char* needle);
// Closes the controller, forgets its input and recomputes the joypad bytes.
void clear_controller_state();
// The open controller's joystick instance id, or -1.
int32_t active_controller_instance_id();

// Input recording (input_script.cpp): ends a running recording.
void close_input_record_file();

// ---- Audio output ----
// The sample ring is the only data shared with SDL's audio thread: the main
// thread produces into it, sdl_audio_callback drains it. Each position has one
// writer and is stored after the frames it covers (release) and loaded before
// they are used (acquire); a reset runs under the audio-device lock.
constexpr uint32_t kAudioRingFrames = 16384;
constexpr uint32_t kAudioPublishBatchFrames = 32;
constexpr uint32_t kAudioMaxStartThreshold = 8192;
extern int16_t g_audio_ring[kAudioRingFrames * 2];  // left, right per frame
extern uint32_t g_audio_producer_write_pos;         // producer only
extern uint32_t g_audio_pending_write_frames;       // producer only
extern std::atomic<uint32_t> g_audio_write_pos;     // published by the producer
extern std::atomic<uint32_t> g_audio_read_pos;      // stored by the consumer (and a reset)
extern std::atomic<uint64_t> g_audio_underruns;     // silent frames the callback supplied
extern uint64_t g_audio_reported_underruns;         // main thread: already in the statistics
extern bool g_audio_started;                        // the fill reached the start threshold since the last reset

extern SDL_AudioDeviceID g_audio_device;  // 0 when none is open
extern int32_t g_audio_device_sample_rate;
extern uint32_t g_audio_device_buffer_samples;
extern uint32_t g_audio_start_threshold;
extern uint32_t g_audio_low_watermark;
extern std::string g_audio_active_device_name;  // "System Default" for the default, "" when closed
extern std::vector<std::string> g_audio_output_devices;

// Settings (stored by the preferences, edited by the menu and shortcuts).
extern bool g_audio_output_enabled;
// Mute and volume are read by the audio callback on SDL's audio thread.
extern std::atomic<bool> g_audio_muted;
extern uint32_t g_audio_latency_ms;
extern std::atomic<uint32_t> g_audio_volume_percent;  // 0..200
extern std::string g_audio_target_device_name;  // "" for the system default
// Publications of ring frames since start-up; pacing compares it between calls
// to tell a producing game from one whose sound is off.
extern uint64_t g_audio_publication_count;

// Ring fill from the published write position and the read position.
uint32_t audio_ring_fill();
bool audio_output_should_run();
void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void publish_audio_write_batch();
void sdl_audio_callback(void* userdata, Uint8* stream, int length_in_bytes);
// Start threshold and low-water mark for a device rate and buffer (0 means
// 44100 Hz and 512 frames) and a target latency.
void compute_audio_thresholds(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms, uint32_t* start_threshold,
                              uint32_t* low_watermark);
// Recomputes both thresholds from the stored device values and the latency
// setting (the menu's latency slider); the caller then resets the ring.
void update_audio_latency_thresholds();
bool open_audio_output_device(const char* name, bool keep_counters);
void close_audio_output_device();
void reopen_audio_output_device(bool keep_counters);
void refresh_audio_output_devices();
void clear_audio_output_devices();
void reset_audio_output_buffer(bool keep_counters);
void refresh_audio_device_pause_state();
void update_audio_stats_from_ring();

// ---- Preferences ----
extern int g_savestate_slot;
extern std::string g_savestate_status;
// "runtime_prefs.ini" in SDL's preference directory, or in the working
// directory when SDL gives none. Only a save (`create_directory`) leaves
// the directory made.
std::string runtime_preferences_path(bool create_directory = false);
// Defaults, then whatever usable lines the file holds; never writes.
void load_runtime_preferences();
// Rewrites the whole file from the settings in memory (staged, so a failed
// write keeps the previous file); reports a failure on standard error.
void save_runtime_preferences();
// The 78 lines the file is written as.
std::string runtime_preferences_text();
// Skips leading and cuts trailing C-locale white space in place.
char* trim_ascii(char* text);
// The action's key name in the file ("right" .. "toggle_port_ui"), and
// "unknown" past the last action.
const char* input_action_config_name(GBInputAction action);
// Exact, case-sensitive match against the eighteen key names.
bool parse_input_action_name(const char* name, GBInputAction* out);
// "key:%d", "button:%d", "axis:%d:+", "axis:%d:-" or "none".
std::string binding_to_config_value(const GBInputBinding& binding);

// ---- Menu: binding rows ----
// The text of one binding ("Unbound" for none), named by the controller's
// label profile for buttons.
std::string binding_display_label(const GBInputBinding& binding);
// One editor block: rows for actions [first_action, end_action) of `bindings`.
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding (*bindings)[kBindingSlots], int first_action, int end_action);
void menu_start_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot);

// ---- Host files ----
// Persistence paths are formed into buffers of this size.
constexpr int kPersistencePathSize = 512;
// The kind of file a staged write replaces; it names the file in messages.
enum GBPersistenceTestTarget : int {
    battery_ram = 0,
    rtc_data = 1,
};
std::string resolve_writable_path(const char* path);
// The path of `name` (its last component; "game" when empty) with `ext`
// (".sav" when empty) in the persistence directory, else the program's
// directory, else the working directory. False, with the cut path in `buf`,
// when it does not fit in the smaller of `size` and kPersistencePathSize.
bool sdl_get_persistent_path(char* buf, size_t size, const char* name, const char* ext);
// Makes the cartridge's own directory that `path` (a persistence path) lies
// in, when one is set and it is missing; false when it cannot be made.
bool sdl_prepare_persistent_dir(const char* path);
// Writes `path` through a stage file beside it, so that the stored file is
// always the whole old or the whole new one; one line on failure.
bool write_persistence_transaction(const char* path, const void* data, uint64_t size, GBPersistenceTestTarget target);
bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, void* dst, uint64_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_id, const void* src, uint64_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, void* dst, uint64_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_id, const void* src, uint64_t size);

// ---- Savestate slots ----
constexpr int kSavestateSlotCount = 10;
// The file of `slot` (clamped to 0..9): the save identity, else the ROM
// title, else "game", with ".state1" to ".state10". False when it does not fit.
bool sdl_get_savestate_path(char* buf, size_t size, const GBContext* ctx, int slot);
// Each of these sets g_savestate_status to "<operation> slot <slot + 1>
// succeeded|failed[: detail]".
void save_savestate_slot(GBContext* ctx, int slot);
// On success also empties the audio ring and forgets the kept frame.
void load_savestate_slot(GBContext* ctx, int slot);
void set_savestate_status(const char* operation, int slot, bool ok, const char* detail);
// The slot's file for `operation` ("Save", "Load", "Delete"): false, with the
// failed status set, without a context or when the path does not fit.
bool savestate_slot_path(const char* operation, GBContext* ctx, int slot, char* buf, size_t size);
