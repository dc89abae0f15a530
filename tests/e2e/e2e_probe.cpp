// e2e_probe: answers the end-to-end tests' questions about a folder of data
// files and about HOL files, read straight from the files, and sends the
// window the close request that a window manager sends.
//
//   e2e_probe views DIR HOL LAYER LO HI ROTATION
//       "X Y RRGGBB" for every pixel of the top view (x 0..159, y 16..175)
//       and of the side view (x 192..319, y 16..143) as the editor shows the
//       volume HOL with that current layer, layer range and rotation
//   e2e_probe frame DIR HOL LAYER LO HI ROTATION COLOR
//       "X Y RRGGBB" for all 64,000 logical pixels, row after row: the whole
//       picture with COLOR the current colour (000000 below the palette strip)
//   e2e_probe post-at DIR X Y     the screen-post under logical pixel (X, Y)
//                                 of the top view, -1 for none
//   e2e_probe pixels DIR SP       the logical pixels "X Y" that show screen-post SP
//   e2e_probe slice DIR S         the screen-posts that slice S lists, in order
//   e2e_probe cell HOL POST LAYER the cell's palette index
//   e2e_probe fill HOL COLOR LO HI POST...
//                                 writes COLOR into layers LO..HI of each POST
//   e2e_probe close-window ID     sends WM_DELETE_WINDOW to the X window ID
//                                 (in $DISPLAY); fails unless the window
//                                 takes part in that protocol
//   e2e_probe cover ID MS         lays a window over the X window ID for MS
//                                 milliseconds and takes it away again, so
//                                 that the window has to be drawn anew
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/constants.h"
#include "tests/drawing_rule.h"

struct Geometry {
    std::vector<int16_t> radials;          // x * 160 + v
    std::vector<std::vector<int>> pixels;  // per screen-post: offsets y * 320 + x
    std::vector<std::vector<int>> lists;   // per slice: screen-posts, back to front
    uint32_t palette[256];
};

[[noreturn]] static void die(const std::string &message)
{
    std::fprintf(stderr, "e2e_probe: %s\n", message.c_str());
    std::exit(2);
}

static std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static int word_at(const std::vector<unsigned char> &bytes, size_t element, const std::string &what)
{
    if (2 * element + 1 >= bytes.size()) die(what + " ends at element " + std::to_string(element));
    return static_cast<int16_t>(bytes[2 * element] | bytes[2 * element + 1] << 8);
}

static long number(const char *text, long lo, long hi)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (!*text || *end || v < lo || v > hi)
        die(std::string("'") + text + "' is not a number in " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

static Geometry load_geometry(const std::string &dir)
{
    Geometry g;
    auto radials = read_file(dir + "/" + radials_file_name);
    for (int i = 0; i < top_view_size * top_view_size; i++)
        g.radials.push_back(static_cast<int16_t>(word_at(radials, i, "RADIALS.DAT")));
    size_t at = top_view_size * top_view_size + 1025;  // postscreens follow radials and screen_starts
    g.pixels.resize(post_count);
    for (int sp = 0; sp < post_count; sp++)
        for (int a; (a = word_at(radials, at++, "RADIALS.DAT") & 0xFFFF) != 0;) g.pixels[sp].push_back(a);

    auto postlst = read_file(dir + "/" + postlists_file_name);
    auto startlst = read_file(dir + "/" + startlist_file_name);
    g.lists.resize(slice_count);
    for (int s = 0; s < slice_count; s++)
        for (size_t e = word_at(startlst, s, "STARTLST.DAT");; e++) {
            int q = word_at(postlst, e, "POSTLST.DAT");
            if (q == -1) break;
            g.lists[s].push_back(q);
        }

    auto pal = read_file(dir + "/" + palette_file_name);
    if (pal.size() < 768) die("palette.dat is short");
    for (int k = 0; k < 256; k++)
        g.palette[k] = (pal[3 * k] * 4u & 255) << 16 | (pal[3 * k + 1] * 4u & 255) << 8 | (pal[3 * k + 2] * 4u & 255);
    return g;
}

static std::vector<unsigned char> read_hol(const std::string &path)
{
    auto v = read_file(path);
    v.resize(volume_size, 0);  // a short file leaves the rest empty
    return v;
}

// The editor's picture, worked out from the files by the drawing rule: the
// layout, the palette strip with the outline on swatch `color`, both views
// as the volume HOL shows with that current layer, layer range and rotation;
// -1 for the rows below the palette strip, which nothing paints.
struct ViewState {
    int layer, lo, hi, rotation, color;
};

static std::vector<int> picture(const Geometry &g, const std::vector<unsigned char> &hol, const ViewState &v)
{
    RuleTables tables;
    for (const auto &list : g.pixels) tables.pixels.emplace_back(list.begin(), list.end());
    tables.slices = g.lists;
    RuleState state;
    state.cells.assign(hol.begin(), hol.end());
    state.fill.assign(post_count, 0);
    for (int p = 0; p < post_count; p++)
        for (int l = 0; l < layer_count; l++) state.fill[p] += hol[p * layer_count + l] != 0;
    state.rotation = v.rotation;
    state.color = v.color;
    state.layer = static_cast<unsigned>(v.layer);
    state.lo = static_cast<unsigned>(v.lo);
    state.hi = static_cast<unsigned>(v.hi);
    LogicalPicture k = blank_picture();
    rule_draw_layout(k);
    rule_select_color(k, state, static_cast<unsigned>(v.color));
    rule_redraw_views(k, tables, state);
    return k;
}

static void print_pixel(const Geometry &g, const std::vector<int> &k, int x, int y)
{
    int index = k[y * logical_width + x];
    std::printf("%d %d %06X\n", x, y, index < 0 ? 0u : g.palette[index]);
}

// The pixels of the top view (x 0..159, y 16..175, column by column within a
// row) and then of the side view (x 192..319, y 16..143, slice by slice).
static int views(const std::string &dir, const std::string &hol_path, const ViewState &v)
{
    Geometry g = load_geometry(dir);
    std::vector<int> k = picture(g, read_hol(hol_path), v);
    for (int y = 16; y < 176; y++)
        for (int x = 0; x < top_view_size; x++) print_pixel(g, k, x, y);
    for (int x = 192; x < 320; x++)
        for (int y = 16; y < 144; y++) print_pixel(g, k, x, y);
    return 0;
}

// Every logical pixel, row after row.
static int frame(const std::string &dir, const std::string &hol_path, const ViewState &v)
{
    Geometry g = load_geometry(dir);
    std::vector<int> k = picture(g, read_hol(hol_path), v);
    for (int y = 0; y < logical_height; y++)
        for (int x = 0; x < logical_width; x++) print_pixel(g, k, x, y);
    return 0;
}

static int fill(const std::string &path, int color, int lo, int hi, int count, char **post_args)
{
    auto hol = read_hol(path);
    for (int i = 0; i < count; i++) {
        int p = static_cast<int>(number(post_args[i], 0, post_count - 1));
        for (int l = lo; l <= hi; l++) hol[p * layer_count + l] = static_cast<unsigned char>(color);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(hol.data()), volume_size);
    if (!out) die("cannot write " + path);
    return 0;
}

static bool has_delete_protocol(Display *d, Window w, Atom delete_window)
{
    Atom *protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(d, w, &protocols, &count)) {
        for (int i = 0; i < count; i++) found = found || protocols[i] == delete_window;
        XFree(protocols);
    }
    return found;
}

static int close_window(const char *id)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) die("cannot open the display");
    Window w = static_cast<Window>(number(id, 1, 0xFFFFFFFFL));
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    if (!has_delete_protocol(d, w, delete_window)) die(std::string("window ") + id + " does not take WM_DELETE_WINDOW");
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

static int cover_window(const char *id, const char *milliseconds)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) die("cannot open the display");
    Window w = static_cast<Window>(number(id, 1, 0xFFFFFFFFL));
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) die(std::string("no window ") + id);
    int x, y;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child);
    XSetWindowAttributes cover{};
    cover.override_redirect = True;
    cover.background_pixel = 0x00FF00;
    Window over = XCreateWindow(d, a.root, x, y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
    XMapRaised(d, over);
    XSync(d, False);
    usleep(static_cast<useconds_t>(number(milliseconds, 0, 10000) * 1000));
    XDestroyWindow(d, over);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if ((command == "views" && argc == 8) || (command == "frame" && argc == 9)) {
        ViewState v{static_cast<int>(number(argv[4], 0, 63)), static_cast<int>(number(argv[5], 0, 63)),
                    static_cast<int>(number(argv[6], 0, 63)), static_cast<int>(number(argv[7], 0, 1023)),
                    command == "frame" ? static_cast<int>(number(argv[8], 0, 255)) : 255};
        return command == "views" ? views(argv[2], argv[3], v) : frame(argv[2], argv[3], v);
    }
    if (command == "post-at" && argc == 5) {
        Geometry g = load_geometry(argv[2]);
        int x = number(argv[3], 0, top_view_size - 1), y = number(argv[4], 16, 16 + top_view_size - 1);
        std::printf("%d\n", g.radials[x * top_view_size + y - 16]);
        return 0;
    }
    if (command == "pixels" && argc == 4) {
        Geometry g = load_geometry(argv[2]);
        for (int a : g.pixels[number(argv[3], 0, post_count - 1)]) std::printf("%d %d\n", a % 320, a / 320);
        return 0;
    }
    if (command == "slice" && argc == 4) {
        Geometry g = load_geometry(argv[2]);
        for (int q : g.lists[number(argv[3], 0, slice_count - 1)]) std::printf("%d\n", q);
        return 0;
    }
    if (command == "cell" && argc == 5) {
        auto hol = read_hol(argv[2]);
        std::printf("%d\n",
                    hol[number(argv[3], 0, post_count - 1) * layer_count + number(argv[4], 0, layer_count - 1)]);
        return 0;
    }
    if (command == "fill" && argc >= 6)
        return fill(argv[2], number(argv[3], 0, 255), number(argv[4], 0, 63), number(argv[5], 0, 63), argc - 6,
                    argv + 6);
    if (command == "close-window" && argc == 3) return close_window(argv[2]);
    if (command == "cover" && argc == 4) return cover_window(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: e2e_probe views DIR HOL LAYER LO HI ROTATION | frame DIR HOL LAYER LO HI ROTATION COLOR |\n"
                 "       post-at DIR X Y | pixels DIR SP |\n"
                 "       slice DIR S | cell HOL POST LAYER | fill HOL COLOR LO HI POST... | close-window ID |\n"
                 "       cover ID MS\n");
    return 2;
}
