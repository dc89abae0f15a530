// Start-up of the frame: SDL, the window, the key table and the slots. The
// program ends through exit (frame/ending.h); SDL_Quit runs from atexit.
#include "frame/startup.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/constants.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/slots.h"

// Drivers that draw nowhere a user sees a window: the text-mode ones of
// SDL 1.2 and SDL 2's off-screen ones, which sdl12-compat falls back to.
static const char *const windowless_drivers[] = {"caca", "aalib", "offscreen", "dummy"};

static bool driver_asked_for()
{
    const char *asked = getenv("SDL_VIDEODRIVER");
    return asked && *asked;
}

static bool windowless_driver()
{
    char name[64] = "";
    if (!SDL_VideoDriverName(name, sizeof name)) return false;
    for (const char *driver : windowless_drivers)
        if (strcmp(name, driver) == 0) return true;
    return false;
}

// SDL_Init when the user named no driver: a driver that shows no window, one
// SDL fell back to without a display, fails the start. Standard output and
// standard error are on /dev/null meanwhile: a text-mode driver starts by
// drawing into the terminal, and SDL 2 may explain itself, before the driver
// can be refused.
static int init_sdl_quietly()
{
    fflush(stdout);
    fflush(stderr);
    int kept_out = dup(1), kept_err = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool hidden =
        kept_out >= 0 && kept_err >= 0 && null >= 0 && dup2(null, 1) >= 0 && dup2(null, 2) >= 0;
    int status = SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO);
    if (status == 0 && windowless_driver()) {
        SDL_Quit();  // gives a text-mode driver's terminal back
        status = -1;
    }
    fflush(stdout);
    fflush(stderr);
    if (hidden) {
        dup2(kept_out, 1);
        dup2(kept_err, 2);
    }
    for (int fd : {kept_out, kept_err, null})
        if (fd >= 0) close(fd);
    return status;
}

bool start_frame()
{
    const char *frugal = getenv("MIRVO_FRUGAL");
    frugal_mode = frugal && strcmp(frugal, "1") == 0;
    // sdl12-compat shows the window through an SDL 2 renderer, OpenGL by
    // default, which without a graphics card runs in software on every core
    // for each update. With SDL 2's software renderer and no acceleration of
    // the window's surface the same pixels go straight into the window, at a
    // tenth of the cost. Choices the user made stay; the classic library
    // reads neither setting.
    if (frugal_mode) {
        setenv("SDL_RENDER_DRIVER", "software", 0);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
    }
    if (driver_asked_for() ? SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) : init_sdl_quietly())
        return false;
    // The program sets no timers; on the classic library the timer
    // subsystem's thread wakes every millisecond all the same.
    if (frugal_mode) SDL_QuitSubSystem(SDL_INIT_TIMER);
    if (!open_window()) return false;
    hold_keys_without_repeat();
    fill_key_map();
    make_slots_free();
    SDL_WM_SetCaption(window_caption, nullptr);
    atexit(SDL_Quit);
    return true;
}
