// The palette as pixel values: apart from the framebuffer, which needs SDL,
// so that the tools that load the palette link no SDL.
#include "frame/framebuffer.h"

uint32_t palette_pixels[256];

void set_palette_byte(int index, uint8_t value)
{
    static const int shifts[3] = {18, 10, 2};
    int entry = index / 3, channel = index % 3;
    if (channel == 0) palette_pixels[entry] = 0;
    palette_pixels[entry] |= static_cast<uint32_t>(value) << shifts[channel];
}
