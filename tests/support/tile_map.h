// A collision map drawn as text, for tests of everything that moves through the world.
//
// '#' solid (tile 1), 'x' death (2), 'n' solid and no-hook (3), any other character empty.
// Row 0 is the top of the map; every row must have the same length.
#pragma once
#include <string>
#include <vector>

#include "game/mapitems.h"

struct TEST_TILE_MAP {
    std::vector<TILE> tiles;
    int width = 0;
    int height = 0;
};

// Builds the tiles and installs them as the collision map; the record must outlive its use.
void test_tile_map_install(TEST_TILE_MAP *map, const std::vector<std::string> &rows);
