// MAPLAYERS: the map's groups and layers, drawn in two instances around the world objects.
//
// The background instance draws every layer before the game layer and then stops, leaving the
// screen mapped to the game group's view (and its clipping on) for the players, items and
// particles drawn next; the foreground instance draws every layer after the game layer and
// restores the mapping it found. The game layer itself is never drawn. Layers that opaque tiles
// drawn later in the pass cover in part are drawn only through the window rectangles the tiles
// leave, with the scissor, so what shows is shaded exactly as when drawn whole.
// Everything is read through the checked map readers and again made harmless here: group layer
// ranges are clamped, image and envelope indices checked, quads cut to their block, and a clip
// rectangle that is empty or degenerate hides its group instead of reaching the graphics.
#pragma once
#include "game/client/component.h"
#include "game/client/render.h"
#include "game/vmath.h"

class MAPLAYERS : public COMPONENT {
public:
    enum { BACKGROUND = 0, FOREGROUND = 1 };
    explicit MAPLAYERS(int kind) : kind(kind) {}
    void render() override;   // while online or playing a demo, around the camera
    // Draws this instance's layers of the indexed map (layer_index_map) for a camera at `center`.
    void draw(VEC2 center);
    const int kind;

private:
    // Kept between frames: the cells the pass's opaque tiles hide, and the rest as rectangles.
    MAP_HIDDEN hidden;
    int visible[MAP_HIDDEN_MAX_RECTS][4];
};

// One envelope of the map `user` (a DATAFILE, the ENVELOPE_EVAL shape) at the local time plus
// `time_offset` seconds; 0, 0, 0, 0 for an index that names no envelope or a null map.
void envelope_eval(float time_offset, int env, float result[4], void *user);

// The clip rectangle of a group in window pixels from its world rectangle and the view (x0, y0,
// x1, y1) of the game group: 0 and the rectangle cut to the window, or -1 when nothing of the
// group can show (an empty, inverted or degenerate rectangle).
int map_clip_rect(const float view[4], float clip_x, float clip_y, float clip_w, float clip_h, int window_w,
                  int window_h, int out[4]);
