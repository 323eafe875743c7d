// Undo and redo for every change to the editor's map.
//
// The history keeps the whole map as a compressed map state (map_state.h) after each change;
// undo and redo rebuild the map from a neighbouring state. The editor commits once a change is
// complete (a stroke, a drag, a popup action), and a commit that changes nothing adds no step,
// so the tools only say that something may have changed. Image pixels are shared, not copied.
// Limits: HISTORY_MAX_STEPS steps back; older ones are dropped first.
#pragma once
#include <deque>
#include <vector>

#include "game/editor/map_state.h"

enum { HISTORY_MAX_STEPS = 400 };

struct HISTORY_STEP {
    std::vector<unsigned char> compressed;
    size_t size;
    std::vector<IMAGE_PIXELS> pixels;
};

struct EDITOR_HISTORY {
    std::deque<HISTORY_STEP> steps;
    int current = 0;                            // the step the map is at
    int saved = 0;                              // the step last loaded or saved, -1 when it was dropped
    int saving = -1;                            // the step a save in progress writes, -1 when none or dropped
    std::vector<unsigned char> current_bytes;   // uncompressed, to see whether a commit changes anything
};

// Forgets everything: the map as it is now is step 0, unmodified.
void history_reset(EDITOR_HISTORY *history, const EDITOR_MAP *map);
// 1 when the map differs from the current step and a new step was recorded, else 0.
// Steps that were undone are dropped.
int history_commit(EDITOR_HISTORY *history, const EDITOR_MAP *map);
// 0 with the map moved one step, or -1 when there is no step in that direction.
int history_undo(EDITOR_HISTORY *history, EDITOR_MAP *map);
int history_redo(EDITOR_HISTORY *history, EDITOR_MAP *map);
int history_can_undo(const EDITOR_HISTORY *history);
int history_can_redo(const EDITOR_HISTORY *history);
// The map was saved as it is now (the save rewrites derived tile flags, so the step is renewed).
void history_mark_saved(EDITOR_HISTORY *history, const EDITOR_MAP *map);
// A save of the map as it is now starts (derived tile flags applied: the step is renewed) and
// ends; only a save that succeeded marks its step saved, whatever was changed meanwhile.
void history_begin_save(EDITOR_HISTORY *history, const EDITOR_MAP *map);
void history_end_save(EDITOR_HISTORY *history, int ok);
// Non-zero while the map differs from what was last loaded or saved.
int history_modified(const EDITOR_HISTORY *history);
