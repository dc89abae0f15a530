// The scaled framebuffer. Window rows are addressed through the surface's
// pitch and every store is clipped to the surface, whatever size SDL gives.
#include "frame/framebuffer.h"

#include <SDL.h>

#include <cstring>

#include "frame/startup.h"

int scale = 2;
int screen_width = 320 * scale;
int screen_height = 200 * scale;
int screen_bpp = 32;
SDL_Surface *screen = nullptr;
uint32_t palette_pixels[256];
uint32_t scale_backup[4194304];

static uint32_t *surface_pixels;  // first pixel of the surface, null without one
static int surface_stride;        // pixels from one surface row to the next
static int surface_w;             // columns that may be written
static int surface_h;             // rows that may be written

static void take_surface_geometry()
{
    if (!screen || !screen->pixels || screen->format->BytesPerPixel != 4) {
        surface_pixels = nullptr;
        surface_stride = surface_w = surface_h = 0;
        return;
    }
    surface_pixels = static_cast<uint32_t *>(screen->pixels);
    surface_stride = screen->pitch / 4;
    surface_w = screen->w < screen_width ? screen->w : screen_width;
    surface_h = screen->h < screen_height ? screen->h : screen_height;
}

pixel_blocks blocks;

// Aims put_pixel at the current surface and scale.
static void aim_put_pixel()
{
    bool usable = surface_pixels != nullptr;
    blocks.origin = surface_pixels;
    blocks.stride = surface_stride;
    blocks.size = scale;
    blocks.width = usable ? surface_w : 0;
    blocks.height = usable ? surface_h : 0;
    blocks.columns = static_cast<unsigned long>(blocks.width / scale);
    blocks.rows = static_cast<unsigned long>(blocks.height / scale);
}

static bool must_lock() { return screen && SDL_MUSTLOCK(screen); }

static SDL_Surface *set_video_mode()
{
    return SDL_SetVideoMode(screen_width, screen_height, screen_bpp, 0);
}

bool open_window()
{
    screen = set_video_mode();
    take_surface_geometry();
    aim_put_pixel();
    return screen != nullptr;
}

void fill_rect(int x, int y, int width, int height, uint8_t color)
{
    for (int r = y; r < y + height; r++)
        for (int c = x; c < x + width; c++) put_pixel(c, r, color);
}

void set_palette_byte(int index, uint8_t value)
{
    static const int shifts[3] = {18, 10, 2};
    int entry = index / 3, channel = index % 3;
    if (channel == 0) palette_pixels[entry] = 0;
    palette_pixels[entry] |= static_cast<uint32_t>(value) << shifts[channel];
}

void lock_screen()
{
    if (must_lock()) SDL_LockSurface(screen);
}

void present_screen()
{
    if (!screen) return;
    if (must_lock()) SDL_UnlockSurface(screen);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
}

// Copies the whole picture of the current size into scale_backup, row after
// row of screen_width pixels; pixels the surface lacks read as 0.
static void back_up_picture()
{
    lock_screen();
    take_surface_geometry();
    for (int y = 0; y < screen_height; y++)
        for (int x = 0; x < screen_width; x++)
            scale_backup[y * screen_width + x] =
                (x < surface_w && y < surface_h) ? surface_pixels[static_cast<long>(y) * surface_stride + x] : 0;
    if (must_lock()) SDL_UnlockSurface(screen);
}

// Writes the backed-up picture of magnification `old` into the surface of
// magnification `n`, nearest neighbour with the source rounded down.
static void resample_backup(int old, int n)
{
    lock_screen();
    take_surface_geometry();
    for (int i = 0; i < surface_h; i++)
        for (int j = 0; j < surface_w; j++) {
            int s = ((i * old) / n * (screen_width * old)) / n + (old * j) / n;
            surface_pixels[static_cast<long>(i) * surface_stride + j] = scale_backup[s];
        }
    if (must_lock()) SDL_UnlockSurface(screen);
}

static void use_scale(int n)
{
    screen_width = n * 320;
    screen_height = n * 200;
}

void set_scale(int n)
{
    int old = scale;
    if (n == old) return;
    back_up_picture();
    use_scale(n);
    screen = set_video_mode();
    if (!screen) {
        // Keep running at the old size with the old picture.
        use_scale(old);
        screen = set_video_mode();
        if (!screen) exit_with_message("Couldn't open the window at any size");
        take_surface_geometry();
        resample_backup(old, old);
        aim_put_pixel();
        return;
    }
    take_surface_geometry();
    resample_backup(old, n);
    scale = n;
    aim_put_pixel();
}

uint32_t window_pixel(int px, int py)
{
    if (px < 0 || py < 0 || px >= surface_w || py >= surface_h || !surface_pixels) return 0;
    return surface_pixels[static_cast<long>(py) * surface_stride + px];
}

int logical_pixel_index(int x, int y)
{
    uint32_t v = window_pixel(x * scale, y * scale);
    for (int k = 0; k < 256; k++)
        if (palette_pixels[k] == v) return k;
    return -1;
}
