// The undo history: the volume changes of each step, oldest first. A step is
// one stroke (from the frame a button goes down over a view to the frame all
// buttons are up again), one L or one C. Only the volume is in it: colour,
// layers, rotation and scale are not.
#pragma once
#include <cstddef>

constexpr size_t history_step_limit = 1024;
// The bytes the kept steps' records may take together; the oldest steps go
// first when a new one would pass it (tests may lower it).
extern size_t history_budget;
constexpr size_t history_default_budget = size_t{64} << 20;

// The changes noted in the volume's journal since the last step become one
// step, unless no cell differs from its value before; a recorded step drops
// the steps that could have been redone.
void end_step();
// Ends the pending step, then puts back the cells of the newest step that is
// not undone (redo: the oldest undone one forward). False when there is
// none; nothing is changed then.
bool undo_step();
bool redo_step();
// Forgets every step and the journal (the editor's start state).
void clear_history();
// How many steps there are to undo and to redo.
size_t undo_steps();
size_t redo_steps();
