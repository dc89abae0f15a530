// Start-up and every way the program ends. Statuses: 0 Escape, 1 an error
// with a message, 2 no free file slot, -1 (returned by main) no SDL or window.
#pragma once

// SDL, the window, the key table, the slots, the caption and SDL_Quit at exit.
// Returns false when SDL or the window cannot start.
bool start_frame();
// Start-up's loads in start-up's order: the volume from `volume_path` (when
// present), POSTLST.DAT and STARTLST.DAT, palette.dat, the layout drawn in
// that palette, then RADIALS.DAT, all but the volume from the working
// directory. A missing or malformed file ends the program with its message,
// so the order decides which message a user sees. The tools, tests and
// benchmarks load through it too.
void load_files(const char *volume_path);
// load_files(INPUT.HOL), the mouse check, then the editor; never returns.
[[noreturn]] void load_and_run();
bool mouse_present();
// The tools set their name here: their messages then read "NAME: message"
// and end with a newline. The editor leaves it null.
extern const char *message_tool_name;
// Null or empty format: exit 0 silently. Otherwise the formatted message goes
// to standard error as it stands, no newline added, and the status is 1.
[[noreturn]] void exit_with_message(const char *format, ...);
