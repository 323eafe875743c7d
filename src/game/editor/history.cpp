/*
 * Turns the map into bytes, deflates them into a list of steps and inflates a step again to move
 * the map to it. A commit compares the fresh bytes with the uncompressed copy of the current step,
 * so that copy has to change whenever `current` does. `saved` and `saving` are indices into the
 * same list and are shifted or cleared when steps are dropped. history_reset has to run first,
 * because the other functions rely on a step existing at `current`.
 */
#include "game/editor/history.h"

#include <zlib.h>

static HISTORY_STEP make_step(const MAP_STATE &state) {
    HISTORY_STEP step;
    step.size = state.bytes.size();
    // compressBound gives the worst-case size, so the buffer suffices even for data that does not
    // shrink. compress2 then replaces `length` with the size used.
    uLongf length = compressBound((uLong)state.bytes.size());
    step.compressed.resize(length);
    if (compress2(step.compressed.data(), &length, state.bytes.data(), (uLong)state.bytes.size(), 1) != Z_OK)
        length = 0;   // unusable: restoring it fails and leaves the map as it is
    step.compressed.resize(length);
    step.pixels = state.pixels;
    return step;
}

static int restore(EDITOR_HISTORY *history, EDITOR_MAP *map, int index) {
    const HISTORY_STEP &step = history->steps[index];
    std::vector<unsigned char> bytes(step.size);
    uLongf length = (uLongf)step.size;
    if (uncompress(bytes.data(), &length, step.compressed.data(), (uLong)step.compressed.size()) != Z_OK ||
        length != step.size)
        return -1;
    if (map_state_read(map, bytes.data(), bytes.size(), step.pixels) != 0)
        return -1;
    // The history moves only after the map has been read, so a failed restore keeps the old
    // position.
    history->current = index;
    history->current_bytes.swap(bytes);
    return 0;
}

void history_reset(EDITOR_HISTORY *history, const EDITOR_MAP *map) {
    MAP_STATE state;
    map_state_write(map, MAP_STATE_FULL, &state);
    history->steps.clear();
    history->steps.push_back(make_step(state));
    history->current = 0;
    history->saved = 0;
    history->saving = -1;
    history->current_bytes.swap(state.bytes);
}

int history_commit(EDITOR_HISTORY *history, const EDITOR_MAP *map) {
    MAP_STATE state;
    map_state_write(map, MAP_STATE_FULL, &state);
    if (state.bytes == history->current_bytes) {
        const HISTORY_STEP &now = history->steps[history->current];
        // Pixels are kept outside the bytes, so both must match before the commit counts as empty.
        if (now.pixels == state.pixels)
            return 0;
    }
    history->steps.resize(history->current + 1);
    if (history->saved > history->current)
        history->saved = -1;
    if (history->saving > history->current)
        history->saving = -1;
    history->steps.push_back(make_step(state));
    history->current++;
    // The extra one is the current step itself, which leaves 400 to go back to. Dropping the front
    // shifts the indices: saved 5 becomes 4, and 0 becomes -1.
    while ((int)history->steps.size() > HISTORY_MAX_STEPS + 1) {
        history->steps.pop_front();
        history->current--;
        history->saved = history->saved > 0 ? history->saved - 1 : -1;
        history->saving = history->saving > 0 ? history->saving - 1 : -1;
    }
    history->current_bytes.swap(state.bytes);
    return 1;
}

int history_undo(EDITOR_HISTORY *history, EDITOR_MAP *map) {
    return history->current > 0 ? restore(history, map, history->current - 1) : -1;
}

int history_redo(EDITOR_HISTORY *history, EDITOR_MAP *map) {
    return history->current + 1 < (int)history->steps.size() ? restore(history, map, history->current + 1)
                                                             : -1;
}

int history_can_undo(const EDITOR_HISTORY *history) { return history->current > 0; }

int history_can_redo(const EDITOR_HISTORY *history) {
    return history->current + 1 < (int)history->steps.size();
}

void history_mark_saved(EDITOR_HISTORY *history, const EDITOR_MAP *map) {
    history_begin_save(history, map);
    history_end_save(history, 1);
}

void history_begin_save(EDITOR_HISTORY *history, const EDITOR_MAP *map) {
    MAP_STATE state;
    map_state_write(map, MAP_STATE_FULL, &state);
    // Replaced in place, so saving adds no undo step and steps available for redo remain.
    history->steps[history->current] = make_step(state);
    history->current_bytes.swap(state.bytes);
    history->saving = history->current;
}

void history_end_save(EDITOR_HISTORY *history, int ok) {
    if (ok && history->saving >= 0)
        history->saved = history->saving;
    history->saving = -1;
}

// `current` is never negative, so a dropped saved step (-1) counts as modified.
int history_modified(const EDITOR_HISTORY *history) { return history->saved != history->current; }
