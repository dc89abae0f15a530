// Start-up and shutdown. The program has no shutdown sequence of its own:
// every end is a call of exit, and SDL_Quit runs from atexit.
#include "frame/startup.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/constants.h"
#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "views/layout.h"

bool start_frame()
{
    const char *frugal = getenv("MIRVO_FRUGAL");
    frugal_mode = frugal && strcmp(frugal, "1") == 0;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) return false;
    if (!open_window()) return false;
    fill_key_map();
    make_slots_free();
    SDL_WM_SetCaption(window_caption, nullptr);
    atexit(SDL_Quit);
    return true;
}

bool mouse_present() { return true; }

void load_files(const char *volume_path)
{
    load_volume(volume_path);
    load_postlists();
    load_palette();
    draw_layout();
    load_radials();
}

void load_and_run()
{
    load_files(input_file_name);
    if (!mouse_present()) exit_with_message("No mouse!");
    run_editor();
}

const char *message_tool_name;

void exit_with_message(const char *format, ...)
{
    if (!format || !*format) exit(0);
    if (message_tool_name) fprintf(stderr, "%s: ", message_tool_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    if (message_tool_name) fputc('\n', stderr);
    fflush(stderr);
    exit(1);
}
