// The fixed screen layout and the colour picker.
#include "views/layout.h"

#include "editor/editor_state.h"
#include "frame/framebuffer.h"

static constexpr int palette_top = palette_strip_region.y;

void draw_layout()
{
    fill_region(top_view_region, top_view_color);
    fill_region(band_column_region, band_column_color);
    fill_region(side_view_region, side_view_color);
    fill_region(lower_right_panel_region, strip_color);
    fill_region(top_strip_region, strip_color);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 64; c++)
            fill_rect(swatch_size * c, palette_top + swatch_size * r, swatch_size, swatch_size,
                      static_cast<uint8_t>(64 * r + c));
}

void select_color(unsigned c)
{
    c &= 255;
    int k = cur_color;
    uint8_t o = c == 255 ? 0 : 255;  // the outline of white swatch 255 is black
    fill_square_then_outline(swatch_size * (k & 63), palette_top + swatch_size * (k >> 6),
                             static_cast<uint8_t>(k), swatch_size * (c & 63),
                             palette_top + swatch_size * (c >> 6), o);
    cur_color = static_cast<int32_t>(c);
}
