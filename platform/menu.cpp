// The settings menu and the overlay, drawn inside a present. Their switches
// start off and nothing turns them on until the input shortcuts land, so the
// windows draw nothing yet.
#include "platform_internal.h"

bool g_show_menu = false;
bool g_show_overlay = false;
bool g_vsync = false;

void draw_settings_menu(float ui_scale) { (void)ui_scale; }
void draw_overlay() {}
