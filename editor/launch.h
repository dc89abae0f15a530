// The launch: the input files loaded in order, then the editor. It sits on
// the top floor because it calls every floor below.
#pragma once

// Start-up's loads in start-up's order: the volume from `volume_path` (when
// present), POSTLST.DAT and STARTLST.DAT, palette.dat, the layout drawn in
// that palette, then RADIALS.DAT, all but the volume from the working
// directory. A missing or malformed file ends the program with its message,
// so the order decides which message a user sees. The tools, tests and
// benchmarks load through it too.
void load_files(const char *volume_path);
// load_files(INPUT.HOL), the mouse check, then the editor; never returns.
[[noreturn]] void load_and_run();
// Always true: the program takes a mouse for granted and asks SDL nothing,
// so "No mouse!" is never seen.
bool mouse_present();
