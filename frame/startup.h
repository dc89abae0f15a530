// Start-up and every way the program ends. Statuses: 0 Escape, 1 an error
// with a message, 2 no free file slot, -1 (returned by main) no SDL or window.
#pragma once

// SDL, the window, the key table, the slots, the caption and SDL_Quit at exit.
// Returns false when SDL or the window cannot start.
bool start_frame();
// Reads every input file in order, then runs the editor; never returns.
[[noreturn]] void load_and_run();
bool mouse_present();
// Null or empty format: exit 0 silently. Otherwise the formatted message goes
// to standard error as it stands, no newline added, and the status is 1.
[[noreturn]] void exit_with_message(const char *format, ...);
