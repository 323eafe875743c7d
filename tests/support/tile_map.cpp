/*
 * Turns rows of text into tile indices and hands the finished array to the collision code; the
 * first row sets the width.
 */
#include "support/tile_map.h"

#include "game/collision.h"

void test_tile_map_install(TEST_TILE_MAP *map, const std::vector<std::string> &rows) {
    map->height = (int)rows.size();
    map->width = rows.empty() ? 0 : (int)rows[0].size();
    map->tiles.assign((size_t)map->width * map->height, TILE());
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width && x < (int)rows[y].size(); x++) {
            char c = rows[y][x];
            // The row "#.n" becomes 1, 0, 3.
            map->tiles[(size_t)y * map->width + x].index = c == '#' ? 1 : c == 'x' ? 2 : c == 'n' ? 3 : 0;
        }
    collision_set_tiles(map->tiles.data(), map->width, map->height);
}
