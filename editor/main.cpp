// MIRVO, an editor for the content of a volumetric display: 1024 posts of 64
// one-byte cells, seen from above one layer at a time and from the side as
// 128 slices. The program is four subsystems in four folders: frame/ (SDL,
// the scaled framebuffer, input, file slots), data/ (the volume and the
// geometry files), views/ (layout, top view, side view) and editor/ (the
// frame loop and the tools). Start reading at main, then run_editor.
#include <SDL.h>

#include "editor/launch.h"
#include "frame/startup.h"

int main(int, char **)
{
    if (!start_frame()) return -1;
    load_and_run();
}
