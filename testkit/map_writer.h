// Writes small map files for tests of everything that reads maps: groups, tile and quad layers,
// images and envelopes, in the items of the map format, with nothing checked on the way (a test
// may write exactly the broken values it wants to see handled).
#pragma once
#include <string>
#include <vector>

#include "game/mapitems.h"

struct TEST_MAP_WRITER {
    std::vector<MAPITEM_GROUP> groups;
    struct LAYER {
        MAPITEM_LAYER_TILEMAP tiles;   // when tiles.layer.type is LAYERTYPE_TILES
        MAPITEM_LAYER_QUADS quads;
        std::vector<TILE> tile_data;
        std::vector<QUAD> quad_data;
    };
    std::vector<LAYER> layers;
    struct IMAGE {
        MAPITEM_IMAGE item;
        std::string name;
        std::vector<unsigned char> pixels;
    };
    std::vector<IMAGE> images;
    std::vector<MAPITEM_ENVELOPE> envelopes;
    std::vector<ENVPOINT> points;

    // Each returns the index of what it added. A group takes the layers added after it until the next.
    int group(int parallax_x = 100, int parallax_y = 100, int offset_x = 0, int offset_y = 0);
    int tiles(int w, int h, const std::vector<TILE> &data, int image = -1, bool game = false,
              int layer_flags = 0);
    int quads(const std::vector<QUAD> &data, int image = -1, int layer_flags = 0);
    int external_image(const std::string &name, int w = 64, int h = 64);
    int embedded_image(int w, int h, const std::vector<unsigned char> &rgba);
    int envelope(int channels, const std::vector<ENVPOINT> &envelope_points);

    int write(const std::string &path) const;   // 0, or -1 when the file could not be written
};

// A tile layer item: white, no envelope, `tiles_data` the data block of its tiles (TILESLAYERFLAG_* in `flags`).
MAPITEM_LAYER_TILEMAP test_tile_layer(int w, int h, int flags, int tiles_data, int image = -1,
                                      int layer_flags = 0);

// A square quad of `size` units centred on (cx, cy), all corners `color`, no envelopes.
QUAD test_quad(int cx, int cy, int size, MAP_COLOR color);
