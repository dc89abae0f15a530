// The default arrangement: which top-view pixels form each screen-post, and
// which screen-posts each slice of the side view overlays, back to front.
#include <algorithm>
#include <cmath>

#include "tools/layout/data_files.h"

// Pixel centres in doubled coordinates relative to the disc centre, so that
// every test on distances is exact integer arithmetic.
static long doubled_dx(int x) { return 2L * x + 1 - 2 * disc_radius; }
static long doubled_dy(int v) { return 2L * v + 1 - 2 * disc_radius; }

// Ring k (1..15) starts at radius hub + k * (rim - hub) / 16; in doubled
// coordinates times 16 that is 32 hub + 2k (rim - hub).
static long ring_start_times_32(int k) { return 32L * hub_radius + 2L * k * (disc_radius - hub_radius); }

static int ring_of(long d2)
{
    int ring = 0;
    for (int k = 1; k < 16; k++)
        if (256 * d2 >= ring_start_times_32(k) * ring_start_times_32(k)) ring = k;
    return ring;
}

// Group g is the radius at g * 360/64 degrees clockwise from straight up, so
// its sector reaches half a group to each side. No pixel centre lies on a
// sector border (the borders' slopes are irrational), and the nearest lies
// about 7e-5 group widths away, far above any rounding of atan2.
static int group_of(long dx, long dy, bool *robust)
{
    double angle = std::atan2(static_cast<double>(dx), static_cast<double>(-dy));
    if (angle < 0) angle += 2 * M_PI;
    double sector = angle * 64 / (2 * M_PI) + 0.5;
    double fraction = sector - std::floor(sector);
    if (fraction < 1e-9 || fraction > 1 - 1e-9) *robust = false;
    return static_cast<int>(std::floor(sector)) & 63;
}

int disc_screen_post(int x, int v, bool *robust)
{
    long dx = doubled_dx(x), dy = doubled_dy(v);
    long d2 = dx * dx + dy * dy;
    if (d2 > 4L * disc_radius * disc_radius || d2 < 4L * hub_radius * hub_radius) return -1;
    return group_of(dx, dy, robust) * 16 + ring_of(d2);
}

void strip_columns(int s, int *first, int *last)
{
    // Strip s covers [s * 160/128, (s + 1) * 160/128); column x overlaps it
    // when 4x < 5(s + 1) and 4(x + 1) > 5s.
    *first = (5 * s) / 4;
    *last = (5 * (s + 1) - 1) / 4;
}

static void build_pixel_lists(Tables *t)
{
    std::vector<std::vector<uint16_t>> lists(post_count);
    for (int v = 0; v < top_view_size; v++)  // row-major: each list in ascending offsets
        for (int x = 0; x < top_view_size; x++) {
            int sp = t->radials[x * top_view_size + v];
            if (sp >= 0) lists[sp].push_back(pixel_offset(x, v));
        }
    t->screen_starts.assign(1025, 0);
    t->postscreens.clear();
    for (int sp = 0; sp < post_count; sp++) {
        t->screen_starts[sp] = static_cast<uint16_t>(t->postscreens.size());
        t->postscreens.insert(t->postscreens.end(), lists[sp].begin(), lists[sp].end());
        t->postscreens.push_back(0);
    }
    t->screen_starts[1024] = static_cast<uint16_t>(t->postscreens.size());
}

struct StripShare {
    int screen_post;
    long row_sum;  // sum of v over the post's pixels in the strip
    long count;
};

// Back to front: smaller mean row first, compared exactly as fractions.
static bool farther_back(const StripShare &a, const StripShare &b)
{
    long lhs = a.row_sum * b.count, rhs = b.row_sum * a.count;
    if (lhs != rhs) return lhs < rhs;
    return a.screen_post < b.screen_post;
}

static void build_slice_lists(Tables *t)
{
    t->postlists.clear();
    t->startlist.assign(slice_count, 0);
    for (int s = 0; s < slice_count; s++) {
        int first, last;
        strip_columns(s, &first, &last);
        std::vector<StripShare> shares(post_count);
        for (int sp = 0; sp < post_count; sp++) shares[sp] = {sp, 0, 0};
        for (int x = first; x <= last; x++)
            for (int v = 0; v < top_view_size; v++) {
                int sp = t->radials[x * top_view_size + v];
                if (sp < 0) continue;
                shares[sp].row_sum += v;
                shares[sp].count++;
            }
        std::erase_if(shares, [](const StripShare &share) { return share.count == 0; });
        std::sort(shares.begin(), shares.end(), farther_back);
        t->startlist[s] = static_cast<int16_t>(t->postlists.size());
        for (const StripShare &share : shares) t->postlists.push_back(static_cast<int16_t>(share.screen_post));
        t->postlists.push_back(-1);
    }
}

bool build_tables(Tables *t)
{
    bool robust = true;
    t->radials.assign(top_view_size * top_view_size, -1);
    for (int x = 0; x < top_view_size; x++)
        for (int v = 0; v < top_view_size; v++)
            t->radials[x * top_view_size + v] = static_cast<int16_t>(disc_screen_post(x, v, &robust));
    build_pixel_lists(t);
    build_slice_lists(t);
    return robust;
}

void put16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xff));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t get16(const std::vector<uint8_t> &bytes, size_t element)
{
    return static_cast<uint16_t>(bytes[2 * element] | bytes[2 * element + 1] << 8);
}

std::vector<uint8_t> radials_file(const Tables &t)
{
    std::vector<uint8_t> bytes;
    for (int16_t value : t.radials) put16(&bytes, static_cast<uint16_t>(value));
    for (uint16_t value : t.screen_starts) put16(&bytes, value);
    for (uint16_t value : t.postscreens) put16(&bytes, value);
    return bytes;
}

std::vector<uint8_t> postlst_file(const Tables &t)
{
    std::vector<uint8_t> bytes;
    for (int16_t value : t.postlists) put16(&bytes, static_cast<uint16_t>(value));
    return bytes;
}

std::vector<uint8_t> startlst_file(const Tables &t)
{
    std::vector<uint8_t> bytes;
    for (int16_t value : t.startlist) put16(&bytes, static_cast<uint16_t>(value));
    return bytes;
}
