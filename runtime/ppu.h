// The picture processor (LCD controller): its record, registers, dot timing
// and pixel pipeline. GBPpu is stored raw in savestates and compared field by
// field by the differential tester, so its layout is pinned below.
#pragma once
#include <cstddef>
#include "gb_context.h"

enum { GB_SCREEN_WIDTH = 160, GB_SCREEN_HEIGHT = 144, GB_SCREEN_PIXELS = 160 * 144 };

struct GBPpu {
    uint8_t lcdc;                         // 0   FF40
    uint8_t stat;                         // 1   FF41 as stored
    uint8_t scy;                          // 2
    uint8_t scx;                          // 3
    uint8_t ly;                           // 4   LY as the processor reads it
    uint8_t line_counter;                 // 5   internal line 0-153
    uint8_t lyc;                          // 6
    uint8_t dma;                          // 7   last FF46 value
    uint8_t bgp;                          // 8
    uint8_t obp0;                         // 9
    uint8_t obp1;                         // 10
    uint8_t wy;                           // 11
    uint8_t wx;                           // 12
    uint8_t bgpi;                         // 13
    uint8_t obpi;                         // 14
    uint8_t opri;                         // 15  0 priority by OAM index, else by X
    uint8_t mode3_register_snapshot[8];   // 16  LCDC SCY SCX BGP OBP0 OBP1 WY WX
    uint8_t stat_irq_state;               // 24  combined STAT line level
    uint8_t reserved_25[3];               // 25
    uint32_t mode;                        // 28  internal mode 0-3
    uint8_t visible_mode;                 // 32  STAT bits 0-1 and the bus locks
    uint8_t irq_mode;                     // 33  mode source of the STAT line
    uint8_t dmg_vblank_oam_irq;           // 34
    uint8_t lcd_startup_state;            // 35  0 normal, 1-3 first line after LCD on
    uint32_t mode_cycles;                 // 36
    uint16_t mode3_dots;                  // 40
    uint16_t hblank_dots;                 // 42
    uint16_t pixel_x;                     // 44
    uint8_t start_delay;                  // 46
    uint8_t stall_dots;                   // 47
    uint8_t sprites;                      // 48
    uint8_t sprite_oam_index[10];         // 49
    uint8_t sprite_x[10];                 // 59
    uint8_t sprite_y[10];                 // 69
    uint8_t sprite_height;                // 79
    uint16_t sprite_done_mask;            // 80
    uint8_t reserved_82[6];               // 82
    uint64_t sprite_penalty_columns;      // 88
    uint8_t window_line;                  // 96
    uint8_t window_triggered;             // 97
    uint8_t window_y_latch;               // 98
    uint8_t window_active;                // 99
    uint8_t window_used_on_line;          // 100
    uint8_t window_pixel_x;               // 101
    uint8_t framebuffer[GB_SCREEN_PIXELS];          // 102
    uint16_t color_framebuffer[GB_SCREEN_PIXELS];   // 23142 RGB555
    uint8_t reserved_69222[2];                      // 69222
    uint32_t rgb_framebuffer[GB_SCREEN_PIXELS];     // 69224 0xAARRGGBB
    uint8_t bg_palette_ram[64];                     // 161384
    uint8_t obj_palette_ram[64];                    // 161448
    uint8_t frame_ready;                            // 161512
    uint8_t reserved_161513[7];                     // 161513
};

static_assert(sizeof(GBPpu) == 161520, "GBPpu is a savestate format");
static_assert(offsetof(GBPpu, lcdc) == 0);
static_assert(offsetof(GBPpu, stat) == 1);
static_assert(offsetof(GBPpu, scy) == 2);
static_assert(offsetof(GBPpu, scx) == 3);
static_assert(offsetof(GBPpu, ly) == 4);
static_assert(offsetof(GBPpu, line_counter) == 5);
static_assert(offsetof(GBPpu, lyc) == 6);
static_assert(offsetof(GBPpu, dma) == 7);
static_assert(offsetof(GBPpu, bgp) == 8);
static_assert(offsetof(GBPpu, obp0) == 9);
static_assert(offsetof(GBPpu, obp1) == 10);
static_assert(offsetof(GBPpu, wy) == 11);
static_assert(offsetof(GBPpu, wx) == 12);
static_assert(offsetof(GBPpu, bgpi) == 13);
static_assert(offsetof(GBPpu, obpi) == 14);
static_assert(offsetof(GBPpu, opri) == 15);
static_assert(offsetof(GBPpu, mode3_register_snapshot) == 16);
static_assert(offsetof(GBPpu, stat_irq_state) == 24);
static_assert(offsetof(GBPpu, reserved_25) == 25);
static_assert(offsetof(GBPpu, mode) == 28);
static_assert(offsetof(GBPpu, visible_mode) == 32);
static_assert(offsetof(GBPpu, irq_mode) == 33);
static_assert(offsetof(GBPpu, dmg_vblank_oam_irq) == 34);
static_assert(offsetof(GBPpu, lcd_startup_state) == 35);
static_assert(offsetof(GBPpu, mode_cycles) == 36);
static_assert(offsetof(GBPpu, mode3_dots) == 40);
static_assert(offsetof(GBPpu, hblank_dots) == 42);
static_assert(offsetof(GBPpu, pixel_x) == 44);
static_assert(offsetof(GBPpu, start_delay) == 46);
static_assert(offsetof(GBPpu, stall_dots) == 47);
static_assert(offsetof(GBPpu, sprites) == 48);
static_assert(offsetof(GBPpu, sprite_oam_index) == 49);
static_assert(offsetof(GBPpu, sprite_x) == 59);
static_assert(offsetof(GBPpu, sprite_y) == 69);
static_assert(offsetof(GBPpu, sprite_height) == 79);
static_assert(offsetof(GBPpu, sprite_done_mask) == 80);
static_assert(offsetof(GBPpu, reserved_82) == 82);
static_assert(offsetof(GBPpu, sprite_penalty_columns) == 88);
static_assert(offsetof(GBPpu, window_line) == 96);
static_assert(offsetof(GBPpu, window_triggered) == 97);
static_assert(offsetof(GBPpu, window_y_latch) == 98);
static_assert(offsetof(GBPpu, window_active) == 99);
static_assert(offsetof(GBPpu, window_used_on_line) == 100);
static_assert(offsetof(GBPpu, window_pixel_x) == 101);
static_assert(offsetof(GBPpu, framebuffer) == 102);
static_assert(offsetof(GBPpu, color_framebuffer) == 23142);
static_assert(offsetof(GBPpu, reserved_69222) == 69222);
static_assert(offsetof(GBPpu, rgb_framebuffer) == 69224);
static_assert(offsetof(GBPpu, bg_palette_ram) == 161384);
static_assert(offsetof(GBPpu, obj_palette_ram) == 161448);
static_assert(offsetof(GBPpu, frame_ready) == 161512);
static_assert(offsetof(GBPpu, reserved_161513) == 161513);

extern "C" {
// Process-wide: convert the finished picture to 32-bit colour at VBlank entry
// (a benchmark run clears it).
extern uint8_t tsrt_rgb_framebuffer_enabled;

size_t ppu_record_size(void);
void ppu_init(GBPpu* ppu);
void ppu_reset(GBPpu* ppu, GBContext* ctx);
uint8_t ppu_read_register(GBPpu* ppu, uint16_t address);
void ppu_write_register(GBPpu* ppu, GBContext* ctx, uint16_t address, uint8_t value);
uint32_t* ppu_get_framebuffer(GBPpu* ppu);
void ppu_clear_frame_ready(GBPpu* ppu);

// Dot timing.
void ppu_tick(GBPpu* ppu, GBContext* ctx, uint32_t dots);
// Dots from now within which ppu_tick only counts and draws: no STAT or LY
// change of a mode edge, no interrupt request, frame end or HBlank HDMA
// (a lower bound; 0xFFFFFFFF while the LCD is off).
uint32_t ppu_dots_to_next_event(const GBPpu* ppu, const GBContext* ctx);
void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason);
void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx);

// Pixel pipeline.
void ppu_begin_dot_transfer(GBPpu* ppu, GBContext* ctx);
void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, uint32_t count);
uint16_t resolve_bg_color(GBPpu* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp);
uint16_t resolve_obj_color(GBPpu* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp);

// Colour conversion: RGB555 (bit 15 ignored) to 0xAARRGGBB.
uint32_t ppu_rgb555_to_argb(uint16_t color);

// Compatibility palettes for DMG cartridges on CGB: fills palette RAM from
// the cartridge header of ctx (combination 0 without a usable header).
void ppu_apply_compat_palettes(GBPpu* ppu, const GBContext* ctx);
// Combination number 0-50 chosen for a header (image of at least 0x14C bytes).
uint8_t ppu_compat_palette_combination(const uint8_t* image, uint64_t size);
}
