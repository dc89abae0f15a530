// Start-up of the frame, below every other module: SDL, the window, the key
// table and the file slots. Loading the input files and running the editor
// is the launch's job (editor/launch.h); the endings are in frame/ending.h.
#pragma once

// SDL, the window, the key table, the slots, the caption and SDL_Quit at exit.
// Returns false when SDL or the window cannot start.
bool start_frame();
