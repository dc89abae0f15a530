// The demo volume, drawn through the default arrangement (position ->
// radius, group -> angle, layer -> height): a sphere coloured by height, a
// double helix winding round it, a ring with four spokes on layer 0 and a
// floor on layer 63. Integer arithmetic only.
#include "tools/layout/data_files.h"

// Radius of the middle of ring `position` in 1/32 pixels:
// 32 * (hub + (position + 1/2) * (rim - hub) / 16).
static long ring_middle_times_32(int position)
{
    return 32L * hub_radius + (2L * position + 1) * (disc_radius - hub_radius);
}

// The sphere about the volume's centre with a radius of 22 layers; across the
// view the 80-pixel rim stands for 32 layers, so that the volume is a cube.
// In units of 1/80 layer: (r * 32 / 80)^2 + (l - 31.5)^2 < 22^2.
static bool in_sphere(int position, int layer)
{
    long h = ring_middle_times_32(position);   // r * 32 in pixels = h * 80 in layers
    long z2 = 2L * layer - (layer_count - 1);  // twice the height above the centre
    return h * h + 1600 * z2 * z2 < 6400L * 22 * 22;
}

static void set_cell(std::vector<uint8_t> *volume, int post, int layer, int colour)
{
    (*volume)[static_cast<size_t>(post) * layer_count + layer] = static_cast<uint8_t>(colour);
}

std::vector<uint8_t> build_demo_volume()
{
    std::vector<uint8_t> volume(volume_size, 0);
    for (int post = 0; post < post_count; post++)
        for (int layer = 0; layer < layer_count; layer++)
            if (in_sphere(post % 16, layer))  // hues red to blue from top to bottom
                set_cell(&volume, post, layer, hue_index((layer - 10) * 11 / 43, 8));
    for (int layer = 0; layer < layer_count; layer++) {
        int group = (2 * layer) & 63;  // two turns from top to bottom
        for (int strand = 0; strand < 2; strand++)
            for (int width = 0; width < 2; width++)
                for (int position = 13; position < 16; position++) {
                    int g = (group + 32 * strand + width) & 63;
                    set_cell(&volume, g * 16 + position, layer, strand ? hue_index(13, 10) : grey_index(30));
                }
    }
    for (int group = 0; group < 64; group++)
        for (int position = 0; position < 16; position++) {
            bool spoke = group % 16 == 0, ring = position >= 14;
            if (spoke || ring) set_cell(&volume, group * 16 + position, 0, spoke ? hue_index(0, 8) : hue_index(9, 7));
            set_cell(&volume, group * 16 + position, layer_count - 1, earth_index(3 + position / 2));
        }
    return volume;
}
