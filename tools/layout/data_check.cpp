// mirvo-data --check: the checks of the four data files. The faults that
// would make the program read outside its tables come from data/tables.h;
// the rest are checked here: radials and postscreens agree both ways, every
// list value is a screen-post, groups are radii turning round one centre with
// positions outward, each slice lists the posts of its strip back to front,
// and the palette is 256 distinct 6-bit colours with black at 0.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "data/tables.h"
#include "tools/common/out_file.h"
#include "tools/layout/data_files.h"

// Faults break what the program relies on and fail the check; notes are
// what the program accepts but this tool's own files never do (bytes after a
// file's layout, palette colours used twice, slices that list other posts
// than their strip shows), printed without failing it.
struct Faults {
    std::vector<std::string> lines;
    std::vector<std::string> notes;
};

static std::string formatted(const char *format, va_list args)
{
    char text[400];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// A fault fails the check; a note only tells.
#define ADD_LINE(lines)                           \
    do {                                          \
        va_list args;                             \
        va_start(args, format);                   \
        lines.push_back(formatted(format, args)); \
        va_end(args);                             \
    } while (0)

static void fault(Faults *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void fault(Faults *f, const char *format, ...) { ADD_LINE(f->lines); }

static void note(Faults *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void note(Faults *f, const char *format, ...) { ADD_LINE(f->notes); }

// What the top view's files say, once they are known to be safe to walk.
struct TopView {
    std::vector<int16_t> radials;
    std::vector<int> owner;  // x * 160 + v: the screen-post whose list names the pixel, or -1
    bool sound = false;      // no fault in RADIALS.DAT
};

static const double group_width_degrees = 360.0 / 64;

struct Point {
    double x = 0, y = 0;
};

static double angle_of(Point p) { return std::atan2(p.x, -p.y) * 180 / M_PI; }  // clockwise from up

static double angle_between(Point a, Point b)
{
    double d = angle_of(b) - angle_of(a);
    while (d > 180) d -= 360;
    while (d <= -180) d += 360;
    return d;
}

static void check_lists_match_radials(const std::vector<uint16_t> &starts, const std::vector<uint16_t> &screens,
                                      TopView *top, Faults *f)
{
    top->owner.assign(top_view_size * top_view_size, -1);
    for (int sp = 0; sp < post_count; sp++)
        for (size_t i = starts[sp]; screens[i] != 0; i++) {
            int x = screens[i] % logical_width, y = screens[i] / logical_width, v = y - top_view_row;
            if (x >= top_view_size || v < 0 || v >= top_view_size) {
                fault(f, "RADIALS.DAT: screen-post %d lists offset %u, logical pixel (%d, %d), outside the top view",
                      sp, screens[i], x, y);
                continue;
            }
            int &owner = top->owner[x * top_view_size + v];
            if (owner >= 0)
                fault(f, "RADIALS.DAT: top-view pixel (%d, %d) is listed by screen-posts %d and %d", x, v, owner, sp);
            else owner = sp;
            int named = top->radials[x * top_view_size + v];
            if (named != sp)
                fault(f, "RADIALS.DAT: top-view pixel (%d, %d) is listed by screen-post %d but radials names %d", x, v,
                      sp, named);
        }
    for (int x = 0; x < top_view_size; x++)
        for (int v = 0; v < top_view_size; v++) {
            int named = top->radials[x * top_view_size + v];
            if (named >= 0 && top->owner[x * top_view_size + v] < 0)
                fault(f, "RADIALS.DAT: radials names screen-post %d at top-view pixel (%d, %d), but its list does not",
                      named, x, v);
        }
}

// Where the posts lie: each post's pixel count and the sum of its pixels'
// centres, and the centroid of all posts' pixels.
struct PostSpread {
    std::vector<Point> sum = std::vector<Point>(post_count);
    std::vector<long> count = std::vector<long>(post_count, 0);
    std::vector<double> distance = std::vector<double>(post_count, 0);  // summed distance from the centre
    Point centre;
    long total = 0;
};

static PostSpread post_spread(const TopView &top)
{
    PostSpread p;
    for (int x = 0; x < top_view_size; x++)
        for (int v = 0; v < top_view_size; v++) {
            int sp = top.owner[x * top_view_size + v];
            if (sp < 0) continue;
            p.sum[sp].x += x + 0.5;
            p.sum[sp].y += v + 0.5;
            p.count[sp]++;
            p.centre.x += x + 0.5;
            p.centre.y += v + 0.5;
            p.total++;
        }
    if (p.total == 0) return p;
    p.centre.x /= static_cast<double>(p.total);
    p.centre.y /= static_cast<double>(p.total);
    for (int x = 0; x < top_view_size; x++)
        for (int v = 0; v < top_view_size; v++) {
            int sp = top.owner[x * top_view_size + v];
            if (sp >= 0) p.distance[sp] += std::hypot(x + 0.5 - p.centre.x, v + 0.5 - p.centre.y);
        }
    return p;
}

// Each group's direction from the centre, unknown for a group whose pixels
// balance round it (or that has none).
static std::vector<std::optional<Point>> group_directions(const PostSpread &p)
{
    std::vector<std::optional<Point>> direction(64);
    for (int g = 0; g < 64; g++) {
        Point d;
        long n = 0;
        for (int sp = g * 16; sp < g * 16 + 16; sp++) {
            d.x += p.sum[sp].x - p.count[sp] * p.centre.x;
            d.y += p.sum[sp].y - p.count[sp] * p.centre.y;
            n += p.count[sp];
        }
        if (n > 0 && std::hypot(d.x, d.y) > 1e-6 * n) direction[g] = d;
    }
    return direction;
}

// Each post within a group's width of its group's direction, positions
// farther out along it.
static void check_posts_along_groups(const PostSpread &p, const std::vector<std::optional<Point>> &direction, Faults *f)
{
    for (int g = 0; g < 64; g++) {
        if (!direction[g]) continue;
        int previous = -1;
        for (int sp = g * 16; sp < g * 16 + 16; sp++) {
            if (p.count[sp] == 0) continue;
            Point mean{p.sum[sp].x / p.count[sp] - p.centre.x, p.sum[sp].y / p.count[sp] - p.centre.y};
            double off = std::fabs(angle_between(*direction[g], mean));
            if (std::hypot(mean.x, mean.y) >= 1 && off > group_width_degrees)
                fault(f, "RADIALS.DAT: screen-post %d lies %.1f degrees off the radius of group %d", sp, off, g);
            if (previous >= 0 && p.distance[sp] / p.count[sp] <= p.distance[previous] / p.count[previous])
                fault(f, "RADIALS.DAT: screen-post %d (position %d of group %d) lies no farther out than position %d",
                      sp, sp % 16, g, previous % 16);
            previous = sp;
        }
    }
}

// Group g + 32 opposite g, and the groups in turn going once round the
// centre, all the same way.
static void check_group_order(const std::vector<std::optional<Point>> &direction, Faults *f)
{
    for (int g = 0; g < 32; g++)
        if (direction[g] && direction[g + 32]) {
            double apart = std::fabs(angle_between(*direction[g], *direction[g + 32]));
            if (apart < 180 - group_width_degrees / 2)
                fault(f, "RADIALS.DAT: groups %d and %d are not opposite: their radii are %.1f degrees apart", g,
                      g + 32, apart);
        }
    double turned = 0, sense = 0;
    for (int g = 0; g < 64; g++) {
        if (!direction[g] || !direction[(g + 1) & 63]) return;  // order unknown
        double step = angle_between(*direction[g], *direction[(g + 1) & 63]);
        if (sense == 0) sense = step > 0 ? 1 : -1;
        if (step * sense <= 0)
            fault(f, "RADIALS.DAT: group %d does not follow group %d round the centre", (g + 1) & 63, g);
        turned += step;
    }
    if (std::fabs(std::fabs(turned) - 360) > 1)
        fault(f, "RADIALS.DAT: the 64 groups go %.0f degrees round the centre, not once", std::fabs(turned));
}

// Groups must be radii about one centre (the centroid of all posts).
static void check_groups(const TopView &top, Faults *f)
{
    PostSpread spread = post_spread(top);
    if (spread.total == 0) {
        fault(f, "RADIALS.DAT: no screen-post has a pixel");
        return;
    }
    std::vector<std::optional<Point>> direction = group_directions(spread);
    check_posts_along_groups(spread, direction, f);
    check_group_order(direction, f);
}

static void check_radials_file(const std::vector<uint8_t> &bytes, TopView *top, Faults *f)
{
    if (bytes.size() < radials_part_bytes + starts_part_bytes) {
        fault(f, "RADIALS.DAT: the file is %zu bytes, shorter than the %zu bytes of radials and screen_starts",
              bytes.size(), radials_part_bytes + starts_part_bytes);
        return;
    }
    top->radials.resize(top_view_size * top_view_size);
    for (size_t i = 0; i < top->radials.size(); i++) top->radials[i] = static_cast<int16_t>(get16(bytes, i));
    std::vector<uint16_t> starts(1025);
    for (size_t i = 0; i < starts.size(); i++) starts[i] = get16(bytes, radials_part_bytes / 2 + i);
    size_t in_file = (bytes.size() - radials_part_bytes - starts_part_bytes) / 2;
    std::vector<uint16_t> screens(in_file + 1);
    for (size_t i = 0; i < in_file; i++) screens[i] = get16(bytes, (radials_part_bytes + starts_part_bytes) / 2 + i);
    std::string structural = radials_fault(top->radials.data(), starts.data(), screens.data(), in_file);
    if (!structural.empty()) {
        f->lines.push_back(structural);
        return;
    }
    size_t expected = radials_part_bytes + starts_part_bytes + 2 * size_t{starts[1024]};
    if (bytes.size() != expected)
        note(f, "RADIALS.DAT: the file is %zu bytes; with %u postscreens entries it should be %zu", bytes.size(),
             starts[1024], expected);
    size_t before = f->lines.size();
    check_lists_match_radials(starts, screens, top, f);
    if (f->lines.size() == before) check_groups(*top, f);
    top->sound = f->lines.empty();
}

// Mean view row of a screen-post's pixels in the columns first..last, as a
// fraction; count 0 when it has none there.
struct RowShare {
    long sum = 0, count = 0;
};

static RowShare share_in_columns(const TopView &top, int sp, int first, int last)
{
    RowShare share;
    for (int x = first; x <= last; x++)
        for (int v = 0; v < top_view_size; v++)
            if (top.owner[x * top_view_size + v] == sp) {
                share.sum += v;
                share.count++;
            }
    return share;
}

static void check_slice(const TopView &top, const std::vector<int16_t> &lists, int s, size_t start, Faults *f)
{
    int first, last;
    strip_columns(s, &first, &last);
    std::vector<RowShare> shares(post_count);
    std::vector<bool> in_strip(post_count, false), listed(post_count, false);
    for (int x = first; x <= last; x++)
        for (int v = 0; v < top_view_size; v++)
            if (int sp = top.owner[x * top_view_size + v]; sp >= 0) in_strip[sp] = true;
    int previous = -1;
    for (size_t i = start; lists[i] != -1; i++) {
        int sp = lists[i];
        if (sp < 0 || sp >= post_count) continue;  // reported with the entry
        if (listed[sp]) {
            fault(f, "POSTLST.DAT: slice %d lists screen-post %d twice", s, sp);
            continue;
        }
        listed[sp] = true;
        if (!in_strip[sp]) {
            note(f, "POSTLST.DAT: slice %d lists screen-post %d, which has no pixel in columns %d..%d", s, sp, first,
                 last);
            continue;
        }
        shares[sp] = share_in_columns(top, sp, first, last);
        if (previous >= 0 && shares[sp].sum * shares[previous].count < shares[previous].sum * shares[sp].count)
            fault(f,
                  "POSTLST.DAT: slice %d draws screen-post %d (mean row %.2f) after screen-post %d (mean row %.2f), "
                  "not back to front",
                  s, sp, static_cast<double>(shares[sp].sum) / shares[sp].count, previous,
                  static_cast<double>(shares[previous].sum) / shares[previous].count);
        previous = sp;
    }
    for (int sp = 0; sp < post_count; sp++)
        if (in_strip[sp] && !listed[sp])
            note(f, "POSTLST.DAT: slice %d leaves out screen-post %d, which has pixels in columns %d..%d", s, sp, first,
                 last);
}

static void check_slice_files(const std::vector<uint8_t> &postlst, const std::vector<uint8_t> &startlst,
                              const TopView &top, Faults *f)
{
    if (postlst.size() % 2)
        note(f, "POSTLST.DAT: the file is %zu bytes, not a whole number of 16-bit entries", postlst.size());
    if (startlst.size() < startlist_bytes)
        fault(f, "STARTLST.DAT: the file is %zu bytes, not %zu", startlst.size(), startlist_bytes);
    else if (startlst.size() > startlist_bytes)
        note(f, "STARTLST.DAT: the file is %zu bytes, not %zu", startlst.size(), startlist_bytes);
    std::vector<int16_t> lists(postlst.size() / 2);
    for (size_t i = 0; i < lists.size(); i++) lists[i] = static_cast<int16_t>(get16(postlst, i));
    std::vector<int16_t> starts(slice_count, 0);  // what a short file leaves, as at load
    for (size_t i = 0; i < slice_count && 2 * i + 1 < startlst.size(); i++)
        starts[i] = static_cast<int16_t>(get16(startlst, i));
    std::string structural = postlists_fault(lists.data(), lists.size(), starts.data());
    if (!structural.empty()) {
        f->lines.push_back(structural);
        return;
    }
    for (size_t i = 0; i < lists.size(); i++)
        if (lists[i] != -1 && (lists[i] < 0 || lists[i] >= post_count))
            fault(f, "POSTLST.DAT: entry %zu is %d, not a screen-post 0..1023", i, lists[i]);
    if (!top.sound) return;  // the strips cannot be checked without a sound top view
    for (int s = 0; s < slice_count; s++) check_slice(top, lists, s, static_cast<size_t>(starts[s]), f);
}

static void check_palette_file(const std::vector<uint8_t> &bytes, Faults *f)
{
    if (bytes.size() < palette_bytes) {
        fault(f, "palette.dat: the file is %zu bytes, not %zu", bytes.size(), palette_bytes);
        return;
    }
    if (bytes.size() > palette_bytes)
        note(f, "palette.dat: the file is %zu bytes, not %zu", bytes.size(), palette_bytes);
    static const char *channel[3] = {"red", "green", "blue"};
    for (size_t i = 0; i < palette_bytes; i++)
        if (bytes[i] > 63)
            fault(f, "palette.dat: byte %zu (the %s of index %zu) is %u, above 63", i, channel[i % 3], i / 3, bytes[i]);
    auto colour = [&](int k) { return bytes[3 * k] << 16 | bytes[3 * k + 1] << 8 | bytes[3 * k + 2]; };
    if (colour(0) != 0) note(f, "palette.dat: index 0, the empty cell, is not black");
    if (colour(255) != 0x3f3f3f) note(f, "palette.dat: index 255, the outline, is not white");
    for (int a = 0; a < 256; a++)
        for (int b = a + 1; b < 256; b++)
            if (colour(a) == colour(b))
                note(f, "palette.dat: indices %d and %d are the same colour (%d, %d, %d)", a, b, bytes[3 * a],
                     bytes[3 * a + 1], bytes[3 * a + 2]);
}

static void print_lines(FILE *out, const std::vector<std::string> &lines, const char *prefix, const char *kind)
{
    const size_t shown = 30;
    for (size_t i = 0; i < lines.size() && i < shown; i++) fprintf(out, "%s%s\n", prefix, lines[i].c_str());
    if (lines.size() > shown) fprintf(out, "%s... and %zu more %s\n", prefix, lines.size() - shown, kind);
}

static void print_faults(const Faults &f)
{
    print_lines(stderr, f.lines, "", "faults");
    print_lines(stdout, f.notes, "note: ", "notes");
}

int check_data_dir(const std::string &dir)
{
    const char *const *names = data_file_names;
    std::vector<uint8_t> files[4];
    Faults missing;
    for (int i = 0; i < 4; i++) {
        std::string path = dir + "/" + names[i];
        if (access(path.c_str(), F_OK) != 0) {
            fault(&missing, "%s: missing (cannot open %s)", names[i], path.c_str());
            continue;
        }
        std::string error = read_whole_file(path, &files[i], largest_data_file_bytes);
        if (!error.empty()) missing.lines.push_back(error);
    }
    if (!missing.lines.empty()) {
        print_faults(missing);
        size_t count = missing.lines.size();
        printf("%s: %zu file%s missing or unreadable\n", dir.c_str(), count, count == 1 ? "" : "s");
        return 1;
    }
    Faults top_faults, slice_faults, palette_faults;
    TopView top;
    check_radials_file(files[0], &top, &top_faults);
    check_slice_files(files[1], files[2], top, &slice_faults);
    check_palette_file(files[3], &palette_faults);
    print_faults(top_faults);
    print_faults(slice_faults);
    print_faults(palette_faults);
    size_t total = top_faults.lines.size() + slice_faults.lines.size() + palette_faults.lines.size();
    if (total) {
        printf("%s: %zu fault%s\n", dir.c_str(), total, total == 1 ? "" : "s");
        return 1;
    }
    printf("%s: RADIALS.DAT, POSTLST.DAT, STARTLST.DAT and palette.dat pass every check\n", dir.c_str());
    return 0;
}
