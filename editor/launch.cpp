// The launch: loads the input files, then runs the editor.
#include "editor/launch.h"

#include "data/constants.h"
#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "frame/ending.h"
#include "views/layout.h"

bool mouse_present() { return true; }

void load_files(const char *volume_path)
{
    // This also clears the journal, so loading never becomes an undo step.
    load_volume(volume_path);
    load_postlists();
    load_palette();
    // Fills store finished pixel values, so loading the palette later would not recolour the
    // layout.
    draw_layout();
    load_radials();
}

void load_and_run()
{
    load_files(input_file_name);
    if (!mouse_present()) exit_with_message("No mouse!");
    run_editor();
}
