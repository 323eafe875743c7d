// Map content items: the records a map file holds, and checked readers for them.
//
// A map is a datafile whose items describe groups of layers and the images and envelopes they
// use, and whose data blocks hold tiles, quads, pixels and names. Every field is part of the
// format servers send to clients. The records are plain int layouts cast over item payloads and
// data blocks; the readers below are the only way game, renderer, editor and tools should reach
// them: each checks the item's or block's size against the record and every count and index
// against its table, so a hostile map yields "missing" or "empty", never a read out of bounds.
// Limits: little-endian layout as stored; readers take the DATAFILE they read and return
// pointers into its cached data.
#pragma once
#include <cstdint>

struct DATAFILE;

// Positions, texture coordinates and envelope values: 10 fractional bits.
inline float fixed_to_float(int value) { return (float)value * (1.0f / 1024.0f); }
// trunc(f * 1024), saturated to the int range (NaN gives 0).
int fixed_from_float(float value);

enum {
    MAPITEMTYPE_VERSION = 0,
    MAPITEMTYPE_IMAGE = 2,
    MAPITEMTYPE_ENVELOPE = 3,
    MAPITEMTYPE_GROUP = 4,
    MAPITEMTYPE_LAYER = 5,
    MAPITEMTYPE_ENVPOINTS = 6,

    LAYERTYPE_INVALID = 0,
    LAYERTYPE_TILES = 2,
    LAYERTYPE_QUADS = 3,

    TILESLAYERFLAG_GAME = 1,

    TILEFLAG_FLIP_X = 1,   // mirrored left to right
    TILEFLAG_FLIP_Y = 2,   // mirrored top to bottom
    TILEFLAG_OPAQUE = 4,   // set by the editor from the image

    MAPITEM_VERSION_CURRENT = 1,
    MAPITEM_IMAGE_VERSION = 1,
    MAPITEM_ENVELOPE_VERSION = 1,
    MAPITEM_GROUP_VERSION = 2,
    MAPITEM_TILEMAP_VERSION = 2,
    MAPITEM_QUADS_VERSION = 1,

    MAPITEMS_MAX_IMAGE_SIDE = 16384,   // the largest texture any backend we run on takes
    MAPITEMS_MAX_NAME = 128,           // image names, with the terminating zero
    MAPITEMS_MAX_CHANNELS = 4,
};

struct TILE {
    uint8_t index;       // 0 is empty
    uint8_t flags;       // TILEFLAG_*
    uint8_t empty_run;   // empty tiles that follow in the row; computed at load
    uint8_t reserved;
};

struct MAP_POINT {
    int x, y;
};

struct MAP_COLOR {
    int r, g, b, a;
};

struct QUAD {
    MAP_POINT points[5];   // corners top-left, top-right, bottom-left, bottom-right; pivot
    MAP_COLOR colors[4];   // 0..255 per corner
    MAP_POINT texcoords[4];
    int pos_env;          // envelope index, -1 none
    int pos_env_offset;   // milliseconds
    int color_env;
    int color_env_offset;
};

struct ENVPOINT {
    int time;   // milliseconds
    int curvetype;
    int values[4];
};

struct MAPITEM_VERSION {
    int version;
};

struct MAPITEM_IMAGE {
    int version;
    int width;
    int height;
    int external;
    int image_name;   // data index of the name with its terminating zero
    int image_data;   // data index of width x height RGBA pixels, -1 when external
};

struct MAPITEM_ENVELOPE {
    int version;
    int channels;
    int start_point;
    int num_points;
    int name;   // always -1
};

struct MAPITEM_GROUP {
    int version;
    int offset_x;
    int offset_y;
    int parallax_x;
    int parallax_y;
    int first_layer;   // among the layer items
    int layer_count;
    int use_clipping;   // version 2 and up: this and the clip rectangle
    int clip_x;
    int clip_y;
    int clip_w;
    int clip_h;
};

struct MAPITEM_LAYER {
    int version;   // read by nobody; written 0
    int type;      // LAYERTYPE_*
    int flags;
};

struct MAPITEM_LAYER_TILEMAP {
    MAPITEM_LAYER layer;
    int version;
    int width;
    int height;
    int flags;   // TILESLAYERFLAG_*
    MAP_COLOR color;
    int color_env;
    int color_env_offset;
    int image;   // image index, -1 none
    int tiles_data;
};

struct MAPITEM_LAYER_QUADS {
    MAPITEM_LAYER layer;
    int version;
    int num_quads;
    int data;    // data index of the QUADs
    int image;   // image index, -1 none
};

static_assert(sizeof(TILE) == 4 && sizeof(QUAD) == 152 && sizeof(ENVPOINT) == 24, "map records");
static_assert(sizeof(MAPITEM_IMAGE) == 24 && sizeof(MAPITEM_ENVELOPE) == 20 && sizeof(MAPITEM_GROUP) == 48,
              "map items");
static_assert(sizeof(MAPITEM_LAYER_TILEMAP) == 60 && sizeof(MAPITEM_LAYER_QUADS) == 28, "map layer items");

// ---- items ----

int mapitems_count(const DATAFILE *df, int type);
// The n-th item of a type (0-based among that type), or null when absent or shorter than the
// record. Layers are returned by their common header; use the two below for their bodies.
// A group before version 2 may end before use_clipping: read the clip fields only for version 2.
const MAPITEM_VERSION *mapitems_version(DATAFILE *df);
const MAPITEM_IMAGE *mapitems_image(DATAFILE *df, int n);
const MAPITEM_ENVELOPE *mapitems_envelope(DATAFILE *df, int n);
const MAPITEM_GROUP *mapitems_group(DATAFILE *df, int n);
const MAPITEM_LAYER *mapitems_layer(DATAFILE *df, int n);
const MAPITEM_LAYER_TILEMAP *mapitems_tile_layer(DATAFILE *df, int n);   // null unless type 2
const MAPITEM_LAYER_QUADS *mapitems_quad_layer(DATAFILE *df, int n);     // null unless type 3

// A group's layer range, clamped to the layer items that exist (an empty range when it lies).
void mapitems_group_layers(const DATAFILE *df, const MAPITEM_GROUP *group, int *first, int *count);

// `index` when it names one of `count` entries, else -1 ("none"): for image and envelope
// references of layers and quads.
inline int mapitems_checked_index(int index, int count) { return index >= 0 && index < count ? index : -1; }
// 0..4: the channels an envelope may sample.
int mapitems_envelope_channels(const MAPITEM_ENVELOPE *envelope);

// ---- data blocks ----

// The layer's width x height tiles, or null when the size is out of range or the block is short.
// Writable: the game rewrites tile bytes in place at load.
TILE *mapitems_tiles(DATAFILE *df, const MAPITEM_LAYER_TILEMAP *layer);
// The layer's quads; *num is the stored count, or what the block holds when the count lies (the
// lie is logged). Null with *num 0 when there are none.
QUAD *mapitems_quads(DATAFILE *df, const MAPITEM_LAYER_QUADS *layer, int *num);
// Embedded pixels: width x height x 4 bytes, or null when external, out of range (1..16384 per
// side) or short.
const unsigned char *mapitems_image_pixels(DATAFILE *df, const MAPITEM_IMAGE *image);
// Copies the name bounded by its block and `size`; "" and -1 when it is missing. The result
// is always terminated.
int mapitems_image_name(DATAFILE *df, const MAPITEM_IMAGE *image, char *name, int size);
// An external image's name is outside input: pass it through storage_is_safe_name before it
// becomes part of a path.
// All envelope points (the first points item); *total = its size / 24.
const ENVPOINT *mapitems_envpoints(DATAFILE *df, int *total);
// The envelope's own points, its range cut to the points item; *num 0 (and null) when the range
// is empty or starts outside it.
const ENVPOINT *mapitems_envelope_points(DATAFILE *df, const MAPITEM_ENVELOPE *envelope, int *num);
