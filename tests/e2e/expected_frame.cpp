// expected_frame: draws the editor's first picture off-screen, on SDL's dummy
// driver, from the files in DIR (INPUT.HOL if present, POSTLST.DAT,
// STARTLST.DAT, palette.dat, RADIALS.DAT) the way the program starts, and
// prints logical pixels as RRGGBB hex, one a line, so that the end-to-end
// tests can compare the real window with it.
//
//   expected_frame DIR X Y [X Y ...]
//
// A missing or malformed file ends it the way it ends the program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "frame/framebuffer.h"
#include "frame/startup.h"
#include "views/layout.h"

[[noreturn]] static void die(const std::string &message)
{
    std::fprintf(stderr, "expected_frame: %s\n", message.c_str());
    std::exit(2);
}

static int parse_coordinate(const char *text, int limit)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v >= limit) die(std::string("bad coordinate '") + text + "'");
    return static_cast<int>(v);
}

// Start-up as the program runs it, up to the editor's first picture.
static void draw_first_frame(const char *dir)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!start_frame()) die("SDL's dummy driver did not start");
    if (chdir(dir) != 0) die(std::string("no folder ") + dir);
    load_volume("INPUT.HOL");
    load_postlists();
    load_palette();
    draw_layout();
    load_radials();
    start_editor();
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc % 2) {
        std::fprintf(stderr, "usage: expected_frame DIR X Y [X Y ...]\n");
        return 2;
    }
    draw_first_frame(argv[1]);
    for (int i = 2; i < argc; i += 2) {
        int x = parse_coordinate(argv[i], 320), y = parse_coordinate(argv[i + 1], 200);
        std::printf("%06X\n", window_pixel(x * scale, y * scale) & 0xFFFFFFu);
    }
    return 0;
}
