// The undo history. A step keeps one 32-bit record per changed cell:
// (index << 16) | (value before << 8) | value after, each cell once, so a
// step never takes more than 4 bytes a cell of the volume.
#include "editor/history.h"

#include <cstdint>
#include <deque>
#include <vector>

#include "data/volume.h"

size_t history_budget = history_default_budget;

static std::deque<std::vector<uint32_t>> steps;  // oldest first
static size_t undone;                            // steps at the end that are undone
static size_t history_bytes;                     // the records of all kept steps

static size_t step_bytes(const std::vector<uint32_t> &step) { return step.size() * sizeof step[0]; }

static void drop_oldest()
{
    history_bytes -= step_bytes(steps.front());
    steps.pop_front();
}

static void drop_undone()
{
    for (; undone > 0; undone--) {
        history_bytes -= step_bytes(steps.back());
        steps.pop_back();
    }
}

void end_step()
{
    if (journal_length == 0) return;
    int changed = 0;
    for (int k = 0; k < journal_length; k++)
        changed += volume[journal[k] >> 8] != (journal[k] & 255);
    if (changed == 0) {
        clear_journal();
        return;
    }
    std::vector<uint32_t> step;
    step.reserve(static_cast<size_t>(changed));
    for (int k = 0; k < journal_length; k++) {
        uint32_t index = journal[k] >> 8, before = journal[k] & 255, after = volume[index];
        if (before != after) step.push_back(index << 16 | before << 8 | after);
    }
    clear_journal();
    drop_undone();
    history_bytes += step_bytes(step);
    steps.push_back(std::move(step));
    while (!steps.empty() && (steps.size() > history_step_limit || history_bytes > history_budget))
        drop_oldest();
}

bool undo_step()
{
    end_step();
    if (undone == steps.size()) return false;
    undone++;
    const std::vector<uint32_t> &step = steps[steps.size() - undone];
    put_cells(step.data(), step.size(), 8);
    return true;
}

bool redo_step()
{
    end_step();
    if (undone == 0) return false;
    const std::vector<uint32_t> &step = steps[steps.size() - undone];
    put_cells(step.data(), step.size(), 0);
    undone--;
    return true;
}

void clear_history()
{
    clear_journal();
    steps.clear();
    undone = 0;
    history_bytes = 0;
}

size_t undo_steps() { return steps.size() - undone; }
size_t redo_steps() { return undone; }
