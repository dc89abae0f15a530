// Keyboard and mouse input: the pointer in logical coordinates with the button
// mask, and key presses as PC scan codes (set 1 make codes) in key_queue.
// F1, F2 and F3 set the magnification here and never reach the editor.
#pragma once
#include <map>
#include <vector>

extern std::map<int, int> key_map;  // SDL key symbol -> scan code, 70 entries
extern std::vector<int> key_queue;  // scan codes; appended at the back, taken newest first
extern int sampled_buttons;         // SDL button mask at the last poll (1 left, 2 middle, 4 right)
extern int sampled_x;               // pointer column at the last poll, 0..319
extern int sampled_y;               // pointer row at the last poll, 0..199
// Buttons pressed since the last sample that it did not show held (a tap
// over before the next sample); the next poll adds them to its sample once.
extern int tapped_buttons;

void fill_key_map();
// A key held past the X server's autorepeat delay yields no further presses
// (the server's detectable autorepeat on SDL's own connection); nothing
// without an X connection. After the window is open.
void hold_keys_without_repeat();

// Samples the mouse, then drains SDL's events: key presses are queued as scan
// codes, a button press the sample did not show becomes a tap, F1/F2/F3 change the scale, a request
// to show the window again marks the picture changed, everything else (the quit request too) is
// discarded. The sampled pointer is clamped to the logical screen.
void poll_input();

// Queues the scan code of SDL key symbol `sym`, or acts on F1..F3; the part of
// poll_input that handles one key press.
void handle_key_symbol(int sym);

// For the frugal mode: returns once SDL has an event for poll_input (a key,
// a button, the pointer moving, the window to be shown again), at the latest
// after a second. SDL's state is brought up to date before it returns, so the
// mouse sample that follows sees what woke it.
void wait_for_input();

bool key_waiting();
// Removes the newest queued scan code and returns it shifted left by 8 bits.
int take_key();
