// The scaled framebuffer: a 320x200 logical screen of palette indices, each
// logical pixel shown as a scale x scale block of 32-bit window pixels.
// There is no off-screen copy: the window surface is the only picture.
#pragma once
#include <cstdint>

struct SDL_Surface;

extern int scale;          // magnification 1, 2 or 3; starts at 2
extern int screen_width;   // 320 * scale, window width in pixels
extern int screen_height;  // 200 * scale, window height in pixels
extern int screen_bpp;     // bits per pixel asked of SDL, always 32
extern SDL_Surface *screen;  // the window surface, replaced only by set_scale
extern uint32_t palette_pixels[256];  // palette index -> 0x00RRGGBB
extern uint32_t scale_backup[4194304];  // old picture while set_scale resamples

// Opens the window at screen_width x screen_height; false when SDL refuses.
bool open_window();

// Paints logical pixel (x, y); pixels off the logical screen are dropped.
// Rows are addressed through the surface's pitch and clipped to its size.
void put_pixel(int x, int y, int color);
void fill_rect(int x, int y, int width, int height, uint8_t color);

// Folds byte `index` (0..767) of palette.dat into palette_pixels; a red byte
// starts its entry afresh. Values are not masked.
void set_palette_byte(int index, uint8_t value);

void lock_screen();
void present_screen();

// Changes the magnification and resamples the picture. When the new mode
// cannot be set, the old size and picture come back; only if that fails too
// does the program end.
void set_scale(int n);

// Palette index of logical pixel (x, y) as shown in the window, or -1 when
// its colour matches no palette entry (for tests and off-screen renders).
int logical_pixel_index(int x, int y);

// The window pixel at (px, py) as stored in the surface, 0 outside it.
uint32_t window_pixel(int px, int py);
