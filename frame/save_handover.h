// Handing each save over to the program that started the editor. Such a
// program passes one end of a stream socket and names its descriptor in
// MIRVO_SAVE_FD; after each completed save the editor sends it one byte and
// waits, at most save_handover_wait_ms, for one byte back: 'y' when it took
// the save, anything else when it refused it (it says why itself). Without
// MIRVO_SAVE_FD nothing is sent and every save counts as done.
#pragma once

constexpr int save_refused = -2;
constexpr int save_handover_wait_ms = 30000;

// 0, save_refused, or the errno value of a hand-over that broke (the taker
// gone, or silent for too long).
int hand_over_save();
