// Map states: a whole editor map as one canonical byte string, and back.
//
// The undo history keeps one state per step and the safe save compares a written file with the
// map through them. Image pixels are shared buffers, so a state refers to them instead of
// copying them; a state is otherwise plain bytes and is compressed by its keeper.
// MAP_STATE_FILE keeps only what a map file stores (no names of groups and envelopes, no
// visibility, no empty quad layers), so two maps that save to equal files have equal file
// states; MAP_STATE_FULL keeps everything and can be read back.
#pragma once
#include <vector>

#include "game/editor/editor_map.h"

enum { MAP_STATE_FILE = 0, MAP_STATE_FULL = 1 };

struct MAP_STATE {
    std::vector<unsigned char> bytes;
    std::vector<IMAGE_PIXELS> pixels;   // referred to by index from the bytes
};

void map_state_write(const EDITOR_MAP *map, int mode, MAP_STATE *state);
// Rebuilds `map` from a MAP_STATE_FULL state. Textures are taken over from `map`'s old images
// that hold the same pixels, others are uploaded. 0, or -1 (map untouched) for a broken state.
int map_state_read(EDITOR_MAP *map, const unsigned char *bytes, size_t size,
                   const std::vector<IMAGE_PIXELS> &pixels);
