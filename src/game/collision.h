// The map as the game sees it: the index of groups and layers, and the collision map of the
// game layer with every query the physics, particles, camera and renderers share.
//
// Loading turns the game layer's tile numbers into collision flags in place (1 solid, 2 death,
// 4 no-hook; numbers above 128 are entities and stay), so a query is a clamp, a division and one
// byte read. Points outside the map take the nearest border tile: the border extends forever.
// Everything from the map file is checked before use: group ranges are clipped to the layers
// that exist, a tile layer counts only when its data block holds all its tiles, and a map
// without such a game layer is refused. Walks along lines and boxes are bounded by the map's
// size, so hostile coordinates cost time proportional to the map, never more.
// The map is handed in by whoever loaded it (the client's connection, the server, a tool) and
// stays theirs: the index and the collision map refer into its data, so its owner resets both
// before closing it. Limits: one layer index and one collision map per process; without a map
// the world is one empty tile.
#pragma once
#include "game/vmath.h"

struct DATAFILE;
struct TILE;
struct MAPITEM_GROUP;
struct MAPITEM_LAYER;
struct MAPITEM_LAYER_TILEMAP;

enum { COLFLAG_SOLID = 1, COLFLAG_DEATH = 2, COLFLAG_NOHOOK = 4 };

// Sides of a tile layer beyond these are refused (they can only come from a broken file).
enum { TILES_MAX_SIDE = 100000, TILES_MAX_COUNT = 1 << 28 };

// ---- layer index over the map it was built from ----

// Indexes `map` (null: no map): 0, or -1 when the map has no valid game layer (logged "map has
// no game layer") or a group claims layers of an earlier group again (layers are numbered in
// group order): such a map is refused by the caller.
int layer_index_build(DATAFILE *map);
// Forgets the map and empties the world (collision_reset too): its owner is about to close it.
void layer_index_reset();
DATAFILE *layer_index_map();   // the map the index was built from; null without one
int layer_index_group_count();
const MAPITEM_GROUP *layer_index_group(int index);   // null outside the groups
int layer_index_layer_count();
const MAPITEM_LAYER *layer_index_layer(int index);   // null outside the layers
// The group's layers as a range clipped to the layers that exist (count 0 for a broken group);
// iterate only this range.
void layer_index_group_layers(int group, int *first, int *count);
const MAPITEM_LAYER_TILEMAP *layer_index_game_layer();   // null when the map has none
const MAPITEM_GROUP *layer_index_game_group();
// The tiles of a tile layer, or null when the layer is no tile layer or its data block is too
// small for width × height tiles (such a layer is skipped by everyone).
TILE *layer_index_tiles(int layer, int *width, int *height);
// Fills empty_run of every valid tile layer of an accepted map: how many empty tiles follow in
// the row (at most 254; column 0 keeps what the file holds). A block named by several layers is
// computed once, for the first of them.
void tiles_compute_runs();
void tiles_compute_runs_of(TILE *tiles, int width, int height);

// ---- collision map ----

// From the layer index's game layer: 0, or -1 when there is none (the world is then empty).
// Converts in place, so once per loaded map: a second pass would read flags as tile numbers.
int collision_build();
// Converts `tiles` (map tile numbers) to collision flags in place and makes them the collision
// map: 0, or -1 for a size outside 1..TILES_MAX_SIDE (the world is then empty).
int collision_set_tiles(TILE *tiles, int width, int height);
// Back to the empty world; call before the map data the collision map refers to goes away.
void collision_reset();
int collision_width();
int collision_height();
const TILE *collision_tiles();   // the converted game layer; entity numbers are intact

int collision_flags_at(int x, int y);   // COLFLAG_* of the tile holding the point; entities 0
bool collision_solid_tile(int x, int y);
bool collision_solid_at(float x, float y);   // coordinates rounded half away from zero
inline bool collision_solid_at(VEC2 pos) { return collision_solid_at(pos.x, pos.y); }
// Walks pos0 to pos1 one unit at a time: the flags of the first solid point, or 0. Either output
// may be null; without a hit both receive pos1.
int collision_line_hit(VEC2 pos0, VEC2 pos1, VEC2 *out_collision, VEC2 *out_before_collision);
// One step of a point by its velocity, bouncing off solid tiles.
void collision_move_point(VEC2 *inout_pos, VEC2 *inout_vel, float elasticity, int *out_bounces);
bool collision_test_box(VEC2 pos, VEC2 size);   // any corner of the centred box solid
// One step of a box by its velocity in sub-steps of at most one unit, sliding or bouncing.
void collision_move_box(VEC2 *inout_pos, VEC2 *inout_vel, VEC2 size, float elasticity);
