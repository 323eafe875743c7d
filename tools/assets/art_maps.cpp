// maps/*.map from the text sources in datasrc/maps/, written through the project's datafile writer.
//
// A source is a list of lines (# starts a comment):
//   image NAME external|embedded           a mapres/NAME.png image, by name or with its pixels
//   envelope NAME position|color CURVE T:V,V,... ...   points at T ms; CURVE step|linear|slow|fast|smooth
//   group NAME PARALLAX_X PARALLAX_Y [OFFSET_X OFFSET_Y]
//   quad IMAGE|- X Y W H [colour R G B A R G B A] [uv U V] [env NAME] [colorenv NAME]
//                                          a quad in world units; colours top, bottom; uv repeats
//   tiles IMAGE | decoration IMAGE | game  tile layers drawn from the grid, in the current group
//   cave X Y W H                           the cave wall behind the open tiles of a grid rectangle
//   grid ... end                           the map, one character per tile:
//     # dirt   X stone (unhookable)   W wooden planks   ^ spikes   ~ water (both deadly)   . air
//     S spawn  r/b red/blue spawn  R/B red/blue flag stand  a armour  h health
//     s shotgun  g grenade launcher  n ninja  l laser rifle
//     v w grass  f flower  o rocks  m mushrooms  u bush (three tiles wide)  | fence  p sign
//     i vines (under a ceiling)  c crystals  t tree
// Solid tiles are auto-tiled from their exposed sides; the tileset layout is in art_mapres.cpp.
#include "art.h"
#include "engine/datafile.h"
#include "game/entities.h"
#include "game/mapitems.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// A position in SRC_MAP::images serves both as the image index stored in layers and as the item id
// in the file. Pixels are loaded for external images too, because opaque_tiles reads their alpha;
// write_map leaves them out of the file.
struct SRC_IMAGE {
    std::string name;
    bool external;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// channels is 3 for position and 4 for color. Points stay in source order, and parse does not sort
// them by time.
struct SRC_ENVELOPE {
    std::string name;
    int channels;
    std::vector<ENVPOINT> points;
};

// Only QUADS layers fill quads. The three tile kinds carry just their kind and image, and
// build_tiles makes their tiles from the grid at writing time. An image of -1 means none.
struct SRC_LAYER {
    enum { QUADS, TILES, DECORATION, GAME } kind;
    int image = -1;
    std::vector<QUAD> quads;
};

struct SRC_GROUP {
    std::string name;
    int parallax_x = 100, parallax_y = 100, offset_x = 0, offset_y = 0;
    std::vector<SRC_LAYER> layers;
};

// One grid serves every tile layer of the map. Its rows may differ in length; the missing end of a
// short row counts as air.
struct SRC_MAP {
    std::vector<SRC_IMAGE> images;
    std::vector<SRC_ENVELOPE> envelopes;
    std::vector<SRC_GROUP> groups;
    std::vector<std::string> grid;
    // In tiles, with the right and bottom edges exclusive: x 3, w 2 covers columns 3 and 4.
    struct RECT {
        int x, y, w, h;
    };
    std::vector<RECT> caves;
};

// error() reports and marks the source as failed without stopping, so one run can list several
// mistakes; parse turns the mark into its result at the end.
struct PARSER {
    std::string path;
    int line = 0;
    bool failed = false;
    void error(const std::string &what) {
        std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), line, what.c_str());
        failed = true;
    }
};

// The first match wins when a name is declared twice. The -1 for no match is also the "no image"
// value, so parse has to tell the two apart itself.
int find_named(const std::vector<SRC_IMAGE> &v, const std::string &name) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i].name == name)
            return (int)i;
    return -1;
}

int find_envelope(const std::vector<SRC_ENVELOPE> &v, const std::string &name) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i].name == name)
            return (int)i;
    return -1;
}

// The position in this list is stored as the point's curvetype, so reordering the names changes
// what gets written: "slow" is 2.
int curve_from_name(const std::string &s) {
    const char *names[5] = {"step", "linear", "slow", "fast", "smooth"};
    for (int i = 0; i < 5; i++)
        if (s == names[i])
            return i;
    return -1;
}

// Corners run top left, top right, bottom left, bottom right, and point 4 is the centre: 0 0 100
// 50 puts it at (50, 25). The colour and uv options in parse depend on this order.
QUAD make_quad(float x, float y, float w, float h) {
    QUAD q;
    // The whole struct is later written out as raw bytes, so every byte needs a known value.
    std::memset(&q, 0, sizeof(q));
    float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    for (int i = 0; i < 4; i++) {
        q.points[i].x = fixed_from_float(xs[i]);
        q.points[i].y = fixed_from_float(ys[i]);
        q.colors[i] = MAP_COLOR{255, 255, 255, 255};
    }
    q.points[4].x = fixed_from_float(x + w / 2);
    q.points[4].y = fixed_from_float(y + h / 2);
    q.texcoords[0] = MAP_POINT{0, 0};
    q.texcoords[1] = MAP_POINT{1024, 0};
    q.texcoords[2] = MAP_POINT{0, 1024};
    q.texcoords[3] = MAP_POINT{1024, 1024};
    q.pos_env = -1;
    q.color_env = -1;
    return q;
}

// Reads the source once, top to bottom, so a name has to be declared before it is used: images
// before layers, envelopes before the quads that name them, a group before its layers. On false
// the map may be partly filled and should be dropped.
bool parse(const std::string &path, const std::string &mapres_dir, SRC_MAP &map) {
    PARSER p{path};
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "pindrel-assets: cannot read %s\n", path.c_str());
        return false;
    }
    char buf[1024];
    bool in_grid = false;
    while (std::fgets(buf, sizeof(buf), f)) {
        p.line++;
        std::string text(buf);
        // Removing the carriage return as well matters in the grid, where it would count as one
        // more tile and widen the row.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Grid rows are taken before comments are cut, since # is dirt here. A blank line becomes
        // an empty row, and the closing line has to be exactly "end".
        if (in_grid) {
            if (text == "end")
                in_grid = false;
            else
                map.grid.push_back(text);
            continue;
        }
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        std::istringstream in(text);
        std::string word;
        if (!(in >> word))
            continue;
        if (word == "grid") {
            in_grid = true;
        } else if (word == "image") {
            SRC_IMAGE img;
            std::string how;
            in >> img.name >> how;
            img.external = how == "external";
            if (img.name.empty() || (how != "external" && how != "embedded")) {
                p.error("expected: image NAME external|embedded");
                continue;
            }
            std::string file = mapres_dir + "/" + img.name + ".png";
            // An image that fails to load is not added, so later layers naming it are reported as
            // unknown too.
            if (png_read_rgba8(file, img.width, img.height, img.pixels) != 0) {
                p.error("cannot read " + file);
                continue;
            }
            map.images.push_back(img);
        } else if (word == "envelope") {
            SRC_ENVELOPE env;
            std::string kind, curve;
            in >> env.name >> kind >> curve;
            int ct = curve_from_name(curve);
            // Zero channels marks an unknown kind and is refused just below.
            env.channels = kind == "position" ? 3 : (kind == "color" ? 4 : 0);
            if (env.name.empty() || env.channels == 0 || ct < 0) {
                p.error("expected: envelope NAME position|color CURVE T:V,... ...");
                continue;
            }
            std::string pt;
            while (in >> pt) {
                ENVPOINT e;
                std::memset(&e, 0, sizeof(e));
                float v[4] = {0, 0, 0, 0};
                int t = 0;
                // The count includes the time, so at least 2 are needed for one value. Values left
                // out stay 0: "500:10,20" reads 3 fields and gives time 500 and values 10, 20, 0,
                // 0.
                int n = std::sscanf(pt.c_str(), "%d:%f,%f,%f,%f", &t, &v[0], &v[1], &v[2], &v[3]);
                if (n < 2) {
                    p.error("bad envelope point '" + pt + "'");
                    break;
                }
                e.time = t;
                e.curvetype = ct;
                for (int k = 0; k < 4; k++)
                    e.values[k] = fixed_from_float(v[k]);
                env.points.push_back(e);
            }
            map.envelopes.push_back(env);
        } else if (word == "cave") {
            SRC_MAP::RECT r;
            in >> r.x >> r.y >> r.w >> r.h;
            if (in.fail() || r.w <= 0 || r.h <= 0) {
                p.error("expected: cave X Y W H");
                continue;
            }
            map.caves.push_back(r);
        } else if (word == "group") {
            SRC_GROUP g;
            in >> g.name >> g.parallax_x >> g.parallax_y;
            // Tested before the offsets are read, because those are optional and reading past the
            // end of the line also sets the fail state. Without them the offsets keep their 0.
            if (in.fail()) {
                p.error("expected: group NAME PARALLAX_X PARALLAX_Y [OFFSET_X OFFSET_Y]");
                continue;
            }
            in >> g.offset_x >> g.offset_y;
            map.groups.push_back(g);
        } else if (word == "quad" || word == "tiles" || word == "decoration" || word == "game") {
            if (map.groups.empty()) {
                p.error("a layer needs a group first");
                continue;
            }
            SRC_GROUP &g = map.groups.back();
            std::string image;
            if (word != "game")
                in >> image;
            // A game layer reads no image name, so it lands on -1 in the same way as "-".
            int img = image == "-" || image.empty() ? -1 : find_named(map.images, image);
            if (!image.empty() && image != "-" && img < 0) {
                p.error("unknown image '" + image + "'");
                continue;
            }
            if (word == "quad") {
                float x, y, w, h;
                in >> x >> y >> w >> h;
                if (in.fail()) {
                    p.error("expected: quad IMAGE X Y W H ...");
                    continue;
                }
                QUAD q = make_quad(x, y, w, h);
                std::string opt;
                while (in >> opt) {
                    if (opt == "colour") {
                        int c[8];
                        for (int &v : c)
                            in >> v;
                        // Corners 0 and 1 are the top edge and take the first four numbers;
                        // corners 2 and 3 are the bottom edge and take the last four.
                        for (int k = 0; k < 4; k++)
                            q.colors[k] =
                                k < 2 ? MAP_COLOR{c[0], c[1], c[2], c[3]} : MAP_COLOR{c[4], c[5], c[6], c[7]};
                    } else if (opt == "uv") {
                        float u, v;
                        in >> u >> v;
                        // Corners 1 and 3 form the right edge and 2 and 3 the bottom one. Corner 0
                        // stays at the origin, so u and v set how far the texture runs across the
                        // quad.
                        q.texcoords[1].x = q.texcoords[3].x = fixed_from_float(u);
                        q.texcoords[2].y = q.texcoords[3].y = fixed_from_float(v);
                    } else if (opt == "env" || opt == "colorenv") {
                        std::string name;
                        in >> name;
                        int e = find_envelope(map.envelopes, name);
                        if (e < 0)
                            p.error("unknown envelope '" + name + "'");
                        (opt == "env" ? q.pos_env : q.color_env) = e;
                    } else {
                        p.error("unknown quad option '" + opt + "'");
                    }
                }
                // Consecutive quads with the same image share a layer. A change of image or a tile
                // layer in between starts a new one, which keeps the source order: images A, A, B,
                // A give three layers.
                if (g.layers.empty() || g.layers.back().kind != SRC_LAYER::QUADS ||
                    g.layers.back().image != img)
                    g.layers.push_back(SRC_LAYER{SRC_LAYER::QUADS, img, {}});
                g.layers.back().quads.push_back(q);
            } else {
                SRC_LAYER l{word == "tiles"
                                ? SRC_LAYER::TILES
                                : (word == "decoration" ? SRC_LAYER::DECORATION : SRC_LAYER::GAME),
                            img,
                            {}};
                g.layers.push_back(l);
            }
        } else {
            p.error("unknown line '" + word + "'");
        }
    }
    std::fclose(f);
    // The file ended inside the grid, so any lines meant to follow it were taken as rows.
    if (in_grid)
        p.error("grid without end");
    return !p.failed;
}

// Spikes and water do not count as solid, so dirt beside them gets an exposed edge.
bool is_solid(char c) { return c == '#' || c == 'X' || c == 'W'; }

// Game-layer code for a grid character.
int game_code(char c) {
    switch (c) {
    // Planks share the code of dirt; the two differ only in the tile layer, where build_tiles
    // picks them from different rows.
    case '#':
    case 'W':
        return 1;
    case '^':
    case '~':
        return 2;
    case 'X':
        return 3;
    case 'S':
        return ENTITY_SPAWN;
    case 'r':
        return ENTITY_SPAWN_RED;
    case 'b':
        return ENTITY_SPAWN_BLUE;
    case 'R':
        return ENTITY_FLAGSTAND_RED;
    case 'B':
        return ENTITY_FLAGSTAND_BLUE;
    case 'a':
        return ENTITY_ARMOR_1;
    case 'h':
        return ENTITY_HEALTH_1;
    case 's':
        return ENTITY_WEAPON_SHOTGUN;
    case 'g':
        return ENTITY_WEAPON_GRENADE;
    case 'n':
        return ENTITY_POWERUP_NINJA;
    case 'l':
        return ENTITY_WEAPON_RIFLE;
    // Air and characters that are mere decoration both end here; known_char has to ask
    // decoration_tile to tell a decoration from a typing mistake.
    default:
        return 0;
    }
}

// Returns the tileset index, or 0 for a character that draws nothing in a decoration layer.
int decoration_tile(char c, int x, int y) {
    switch (c) {
    case 'v':
        return 64;
    case 'w':
        return 65;
    case 'f':
        // The variant follows from the position, so the same source gives the same map and
        // neighbouring columns differ: x 4, y 2 gives 34 % 3 = 1, tile 67.
        return 66 + (x * 7 + y * 3) % 3;
    case 'o':
        return 69;
    case 'm':
        return 70;
    // The left third of the bush; build_tiles adds 72 and 73 to its right.
    case 'u':
        return 71;
    case '|':
        return 74;
    case 'p':
        return 75;
    case 'i':
        return 76;
    case 'c':
        return 77;
    case 't':
        return 78;
    default:
        return 0;
    }
}

// A character is valid once either table gives it a code, so a new one needs no entry here. The
// position 0, 0 is arbitrary: it changes which flower comes back, not whether the result is zero.
bool known_char(char c) { return c == '.' || c == ' ' || game_code(c) != 0 || decoration_tile(c, 0, 0) != 0; }

// Tiles whose pixels are all nearly opaque get the opaque flag, as the editor does when saving.
std::vector<bool> opaque_tiles(const SRC_IMAGE &img) {
    std::vector<bool> opaque(256, false);
    // The image has to be a square sheet of 16 by 16 tiles. For any other shape no tile is
    // flagged.
    if (img.width % 16 || img.height % 16 || img.width / 16 != img.height / 16)
        return opaque;
    int t = img.width / 16;
    for (int i = 0; i < 256; i++) {
        bool all = true;
        // Tile i sits in column i % 16 and row i / 16, and the + 3 picks the alpha byte. With
        // 64-pixel tiles, tile 17 starts at pixel (64, 64). Both loops stop at the first pixel
        // below 250.
        for (int y = 0; y < t && all; y++)
            for (int x = 0; x < t && all; x++)
                all = img.pixels[(((size_t)(i / 16) * t + y) * img.width + (i % 16) * t + x) * 4 + 3] >= 250;
        opaque[i] = all;
    }
    return opaque;
}

// Makes one row-major layer of w by h tiles from the shared grid. w and h come from check_grid, so
// every row index below h exists; the lambda at() covers short rows and neighbours outside the
// grid.
std::vector<TILE> build_tiles(const SRC_MAP &map, const SRC_LAYER &layer, int w, int h) {
    std::vector<TILE> tiles((size_t)w * h, TILE{0, 0, 0, 0});
    auto at = [&](int x, int y) -> char {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return '#';   // the world outside is solid
        return x < (int)map.grid[y].size() ? map.grid[y][x] : '.';
    };
    // Solid tiles inside a rectangle are not cave, so a rectangle may overlap the surrounding
    // rock.
    auto in_cave = [&](int x, int y) {
        for (const SRC_MAP::RECT &r : map.caves)
            if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h && !is_solid(at(x, y)))
                return true;
        return false;
    };
    std::vector<bool> opaque =
        layer.image >= 0 ? opaque_tiles(map.images[layer.image]) : std::vector<bool>(256, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            char c = at(x, y);
            int index = 0;
            if (layer.kind == SRC_LAYER::GAME) {
                index = game_code(c);
            } else if (layer.kind == SRC_LAYER::TILES) {
                if (is_solid(c)) {
                    // One bit for each exposed side: 1 top, 2 right, 4 bottom, 8 left. Dirt open
                    // above and to the left has mask 9 and becomes tile 16 + 9 = 25; stone starts
                    // at 32 and planks at 96.
                    int mask = (!is_solid(at(x, y - 1)) ? 1 : 0) | (!is_solid(at(x + 1, y)) ? 2 : 0) |
                               (!is_solid(at(x, y + 1)) ? 4 : 0) | (!is_solid(at(x - 1, y)) ? 8 : 0);
                    index = (c == 'X' ? 32 : (c == 'W' ? 96 : 16)) + mask;
                    // A little variety in buried dirt.
                    if (c == '#' && mask == 0) {
                        // A hash of the position, so the pattern is the same on each run. Unsigned
                        // arithmetic lets the products wrap. This h hides the grid height inside
                        // the block.
                        unsigned h = (unsigned)x * 73856093u ^ (unsigned)y * 19349663u;
                        h = (h ^ (h >> 13)) * 1274126177u;
                        int pick = (int)((h >> 16) % 16);
                        // Out of 16 picks, 7 give tile 1, one gives tile 2, and tiles 3 and 4 get
                        // four each.
                        index = pick < 7 ? 1 : (pick == 7 ? 2 : (pick < 12 ? 3 : 4));
                    }
                } else if (c == '^') {
                    index = 6;
                } else if (c == '~') {
                    index = 7;
                } else if (in_cave(x, y)) {
                    // Solid neighbours count as filled, so the wall gets an edge only where it
                    // meets open air outside the caves. Open air above alone gives tile 81.
                    auto filled = [&](int nx, int ny) { return is_solid(at(nx, ny)) || in_cave(nx, ny); };
                    int mask = (!filled(x, y - 1) ? 1 : 0) | (!filled(x + 1, y) ? 2 : 0) |
                               (!filled(x, y + 1) ? 4 : 0) | (!filled(x - 1, y) ? 8 : 0);
                    index = 80 + mask;
                }
            } else {
                index = decoration_tile(c, x, y);
                // Writes ahead into the next two columns, stopping at the right edge of the map.
                if (c == 'u') {
                    for (int k = 0; k < 3 && x + k < w; k++)
                        tiles[(size_t)y * w + x + k].index = (uint8_t)(71 + k);
                    continue;
                }
                // Depends on the left to right scan: a bush further left has already filled this
                // tile, and storing here would cut a hole in it.
                if (tiles[(size_t)y * w + x].index != 0)
                    continue;   // covered by a bush
            }
            tiles[(size_t)y * w + x].index = (uint8_t)index;
        }
    // Game layer indices are codes rather than pictures, so opacity means nothing there and their
    // flags stay 0.
    if (layer.kind != SRC_LAYER::GAME)
        for (TILE &t : tiles)
            if (t.index != 0 && opaque[t.index])
                t.flags |= TILEFLAG_OPAQUE;
    return tiles;
}

// Sets w to the longest row and h to the number of rows, which write_map needs. It stops at the
// first problem it finds.
bool check_grid(const std::string &path, const SRC_MAP &map, int &w, int &h) {
    h = (int)map.grid.size();
    w = 0;
    for (const std::string &row : map.grid)
        w = std::max(w, (int)row.size());
    if (w < 2 || h < 2) {
        std::fprintf(stderr, "%s: the grid is missing or too small\n", path.c_str());
        return false;
    }
    int spawns = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Short rows are padded with air here as in build_tiles. Such a row then fails the
            // border test at the right edge.
            char c = x < (int)map.grid[y].size() ? map.grid[y][x] : '.';
            if (!known_char(c)) {
                std::fprintf(stderr, "%s: grid row %d: unknown tile '%c'\n", path.c_str(), y + 1, c);
                return false;
            }
            int code = game_code(c);
            // Relies on the spawn codes lying next to each other; a spawn of any team is enough.
            spawns += code >= ENTITY_SPAWN && code <= ENTITY_SPAWN_BLUE;
            bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (border && code != 1 && code != 2 && code != 3) {
                std::fprintf(stderr, "%s: grid row %d column %d: the border must be solid or deadly\n",
                             path.c_str(), y + 1, x + 1);
                return false;
            }
        }
    if (spawns == 0) {
        std::fprintf(stderr, "%s: the map has no spawn\n", path.c_str());
        return false;
    }
    return true;
}

// Items refer to each other by number, so images, envelopes and layers must be numbered as the
// source structures hold them. Returns 0 on success, as the caller tests.
int write_map(const std::string &out, const SRC_MAP &map, int w, int h) {
    DATAFILE_WRITER *df = datafile_writer_create(out.c_str());
    if (!df)
        return -1;
    MAPITEM_VERSION version = {MAPITEM_VERSION_CURRENT};
    datafile_add_item(df, MAPITEMTYPE_VERSION, 0, sizeof(version), &version);

    for (size_t i = 0; i < map.images.size(); i++) {
        const SRC_IMAGE &img = map.images[i];
        MAPITEM_IMAGE item;
        item.version = MAPITEM_IMAGE_VERSION;
        item.width = img.width;
        item.height = img.height;
        item.external = img.external ? 1 : 0;
        // The + 1 stores the terminating zero along with the name.
        item.image_name = datafile_add_data(df, (int)img.name.size() + 1, img.name.c_str());
        item.image_data =
            img.external ? -1 : datafile_add_data(df, (int)img.pixels.size(), img.pixels.data());
        datafile_add_item(df, MAPITEMTYPE_IMAGE, (int)i, sizeof(item), &item);
    }

    // All envelopes share one point array, and each item holds its start and count: envelopes of 3
    // and 4 points start at 0 and 3. The start is taken before the points are appended.
    std::vector<ENVPOINT> points;
    for (size_t i = 0; i < map.envelopes.size(); i++) {
        const SRC_ENVELOPE &e = map.envelopes[i];
        MAPITEM_ENVELOPE item = {MAPITEM_ENVELOPE_VERSION, e.channels, (int)points.size(),
                                 (int)e.points.size(), -1};
        points.insert(points.end(), e.points.begin(), e.points.end());
        datafile_add_item(df, MAPITEMTYPE_ENVELOPE, (int)i, sizeof(item), &item);
    }

    // Runs on across groups, because a group names its layers by first index and count. Groups of
    // 2 and 3 layers start at 0 and 2. Each layer must advance it exactly once, in the order of
    // this loop.
    int layer_index = 0;
    for (size_t g = 0; g < map.groups.size(); g++) {
        const SRC_GROUP &group = map.groups[g];
        MAPITEM_GROUP item;
        std::memset(&item, 0, sizeof(item));
        item.version = MAPITEM_GROUP_VERSION;
        item.offset_x = group.offset_x;
        item.offset_y = group.offset_y;
        item.parallax_x = group.parallax_x;
        item.parallax_y = group.parallax_y;
        item.first_layer = layer_index;
        item.layer_count = (int)group.layers.size();
        datafile_add_item(df, MAPITEMTYPE_GROUP, (int)g, sizeof(item), &item);
        for (const SRC_LAYER &l : group.layers) {
            if (l.kind == SRC_LAYER::QUADS) {
                MAPITEM_LAYER_QUADS q;
                std::memset(&q, 0, sizeof(q));
                q.layer.type = LAYERTYPE_QUADS;
                q.version = MAPITEM_QUADS_VERSION;
                q.num_quads = (int)l.quads.size();
                q.data = datafile_add_data_swapped(df, (int)(l.quads.size() * sizeof(QUAD)), l.quads.data());
                q.image = l.image;
                datafile_add_item(df, MAPITEMTYPE_LAYER, layer_index++, sizeof(q), &q);
            } else {
                // Built anew for each layer from the same grid, which keeps the game layer and the
                // visible tiles in step.
                std::vector<TILE> tiles = build_tiles(map, l, w, h);
                MAPITEM_LAYER_TILEMAP t;
                std::memset(&t, 0, sizeof(t));
                t.layer.type = LAYERTYPE_TILES;
                t.version = MAPITEM_TILEMAP_VERSION;
                t.width = w;
                t.height = h;
                t.flags = l.kind == SRC_LAYER::GAME ? TILESLAYERFLAG_GAME : 0;
                t.color = MAP_COLOR{255, 255, 255, 255};
                t.color_env = -1;
                t.image = l.kind == SRC_LAYER::GAME ? -1 : l.image;
                t.tiles_data = datafile_add_data(df, (int)(tiles.size() * sizeof(TILE)), tiles.data());
                datafile_add_item(df, MAPITEMTYPE_LAYER, layer_index++, sizeof(t), &t);
            }
        }
    }
    // Has to follow the envelope loop, since only then is the shared array complete.
    datafile_add_item(df, MAPITEMTYPE_ENVPOINTS, 0, (int)(points.size() * sizeof(ENVPOINT)), points.data());
    return datafile_finish(df);
}

}   // namespace

// Reads the images from the mapres directory under data_dir, so those must be in place before this
// runs. A map that fails is skipped and the others are still built; the result is then -1.
int art_maps(const ART_CONTEXT &ctx) {
    const char *names[] = {"dm1", "dm2", "ctf1", "debug_test", "debug_test2"};
    if (art_make_dirs(ctx.data_dir + "/maps") != 0)
        return -1;
    int err = 0;
    for (const char *name : names) {
        std::string src = ctx.source_dir + "/datasrc/maps/" + name + ".txt";
        SRC_MAP map;
        int w = 0, h = 0;
        // The order matters: check_grid runs only on a source that parsed, and it sets the w and h
        // that write_map uses.
        if (!parse(src, ctx.data_dir + "/mapres", map) || !check_grid(src, map, w, h)) {
            err = -1;
            continue;
        }
        std::string out = ctx.data_dir + "/maps/" + name + ".map";
        art_generated(out);
        if (write_map(out, map, w, h) != 0) {
            std::fprintf(stderr, "pindrel-assets: cannot write %s\n", out.c_str());
            err = -1;
        }
    }
    return err;
}
