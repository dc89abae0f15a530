// The editor loop and its tools.
#pragma once

// Sets the start state and draws the first picture (nothing presented).
void start_editor();
// One frame after polling: takes this frame's sample and keys from the input
// module and acts on them. The loop is present, poll, lock, editor_step.
void editor_step();
// One whole frame: present_screen, poll_input, lock_screen, editor_step; in
// the frugal mode it first waits for input when there is nothing to do.
void editor_frame();
[[noreturn]] void run_editor();

void top_view_click();
void line_tool();
void disc_tool();
void side_view_click();
