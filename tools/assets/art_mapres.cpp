// mapres/*.png: the grass tileset (16x16 tiles of 64 pixels), the sky and the decoration images.
//
// Tileset layout (tile index = row * 16 + column; the map tool relies on it):
//   row 0: 1-4 dirt (2 with stones), 5 stone block, 6 spikes (death), 7 water (death)
//   row 1: 16 + mask, grass-topped dirt by exposed sides (1 up, 2 right, 4 down, 8 left)
//   row 2: 32 + mask, unhookable stone by exposed sides
//   row 3: slopes: 48 up to the right, 49 up to the left, 50-51 and 52-53 gentle slopes over two tiles
//   row 4: decorations: 64-65 grass, 66-68 flowers, 69 rocks, 70 mushrooms, 71-73 a bush, 74 fence,
//          75 sign, 76 vines, 77 crystals, 78 tree
//   row 5: 80 + mask, the cave wall behind the world (not solid art: it fades at its edges)
//   row 6: 96 + mask, wooden planks by exposed sides
#include "art.h"

#include <cstdio>

static const int T = 64;

// Dirt, seamless at the tile size: its noise repeats every tile.
static RGBA dirt_at(float x, float y) {
    float n = fbm2(x / 16.0f, y / 16.0f, 5, 3, 4);
    float m = fbm2(x / 8.0f + 3, y / 8.0f, 9, 2, 8);
    RGBA a = rgb8(150, 98, 60), b = rgb8(118, 74, 46);
    RGBA c = mix(a, b, smoothstep(0.35f, 0.65f, n));
    // Pebbles: small lighter specks.
    if (m > 0.74f)
        c = mix(c, rgb8(160, 110, 74), smoothstep(0.74f, 0.8f, m) * 0.45f);
    return c;
}

static RGBA stone_at(float x, float y) {
    // Both noises repeat every tile, so stone tiles meet without seams.
    float n = fbm2(x / 16.0f, y / 16.0f, 17, 3, 4) * 0.6f + fbm2(x / 32.0f, y / 32.0f, 19, 2, 2) * 0.4f;
    // Bricks: offset rows with dark mortar, repeating every tile.
    float lx = std::fmod(x, (float)T), ly = std::fmod(y, (float)T);
    float row = std::floor(ly / 32.0f);
    float bx = std::fmod(lx + row * 32.0f, 64.0f), by = std::fmod(ly, 32.0f);
    float mortar = std::min(std::min(bx, 64.0f - bx), std::min(by, 32.0f - by));
    RGBA c = mix(rgb8(128, 134, 150), rgb8(104, 110, 128), n);
    c = mix(rgb8(70, 72, 86), c, smoothstep(1.0f, 2.5f, mortar));
    c = mix(c, rgb8(160, 166, 182),
            smoothstep(2.5f, 3.5f, mortar) * (1 - smoothstep(3.5f, 6.0f, mortar)) * (by < 16 ? 0.5f : 0.0f));
    return c;
}

static float grass_edge(float x) {
    // Depth of the grass band below the tile top: periodic across tiles.
    return 13.0f + 3.0f * std::sin(x * 6.2831853f / 32.0f) + 2.0f * std::sin(x * 6.2831853f / 21.333f + 1.0f);
}

// Wooden planks 16 pixels high with dark gaps and grain, repeating every tile.
static RGBA wood_at(float x, float y) {
    float ly = std::fmod(y, (float)T), lx = std::fmod(x, (float)T);
    float in_plank = std::fmod(ly, 16.0f);
    float row = std::floor(ly / 16.0f);
    float grain = fbm2(x / 32.0f + row * 1.7f, y / 3.0f, 23, 2, 2);
    RGBA c = mix(rgb8(196, 138, 82), rgb8(160, 104, 58), grain);
    c = shade(c, 1.08f - 0.16f * in_plank / 16.0f);
    float gap = std::min(in_plank, 16.0f - in_plank);
    c = mix(rgb8(86, 52, 30), c, smoothstep(0.6f, 1.8f, gap));
    // Nails near both ends of every plank.
    for (float nx : {8.0f, 56.0f}) {
        float d = std::hypot(lx - nx, in_plank - 8.0f);
        c = mix(rgb8(70, 70, 80), c, smoothstep(1.2f, 2.2f, d));
    }
    return c;
}

enum { STYLE_GRASS, STYLE_STONE, STYLE_CAVE, STYLE_WOOD };

// A tile at (tx, ty) in the sheet with exposed sides `mask` in one of the styles: grass-topped
// dirt, unhookable stone, the dark cave wall drawn behind the world, or wooden planks.
static void autotile(CANVAS &c, int tx, int ty, int mask, int style) {
    bool stone = style != STYLE_GRASS;
    float ox = tx * (float)T, oy = ty * (float)T;
    bool up = mask & 1, right = mask & 2, down = mask & 4, left = mask & 8;
    float r = 14.0f;
    auto shape = [=](float x, float y) {
        // Inside the tile, with rounded corners only where two exposed sides meet.
        float lx = x - ox, ly = y - oy;
        float d = -1e9f;
        if (up)
            d = std::max(d, -ly);
        if (down)
            d = std::max(d, ly - T);
        if (left)
            d = std::max(d, -lx);
        if (right)
            d = std::max(d, lx - T);
        auto corner = [&](bool a, bool b, float cx, float cy) {
            if (!a || !b)
                return;
            float qx = (cx < T / 2) ? (lx < cx ? cx - lx : 0.f) : (lx > cx ? lx - cx : 0.f);
            float qy = (cy < T / 2) ? (ly < cy ? cy - ly : 0.f) : (ly > cy ? ly - cy : 0.f);
            if (qx > 0 && qy > 0)
                d = std::max(d, std::hypot(qx, qy) - r);
        };
        corner(up, left, r, r);
        corner(up, right, T - r, r);
        corner(down, left, r, T - r);
        corner(down, right, T - r, T - r);
        return d;
    };
    // Coverage stops at the tile's own square, so a side that continues into the next tile does not
    // paint over its neighbours; the shading still sees the unclipped shape.
    auto clipped = [=](float x, float y) {
        float lx = x - ox, ly = y - oy;
        return std::max(shape(x, y), std::max(std::max(-lx, lx - T), std::max(-ly, ly - T)));
    };
    canvas_fill(c, ox, oy, ox + T, oy + T, clipped, [=](float x, float y, float) {
        float d = shape(x, y);
        float ly = y - oy;
        RGBA col =
            style == STYLE_STONE ? stone_at(x, y) : (style == STYLE_WOOD ? wood_at(x, y) : dirt_at(x, y));
        if (style == STYLE_CAVE)
            col = mix(shade(col, 0.5f), rgb8(40, 34, 44), 0.3f);
        // Exposed edges get a darker rim; the cave wall fades out instead.
        float rim = smoothstep(-7.0f, 0.0f, d);
        col = shade(col, 1.0f - 0.35f * rim);
        if (style == STYLE_CAVE)
            col.a = 1.0f - 0.6f * smoothstep(-10.0f, 0.0f, d);
        if (up && !stone) {
            float g = grass_edge(x);
            if (ly < g + 3) {
                float k = smoothstep(g + 3, g - 1, ly);
                float t = clampf(ly / g, 0, 1);
                RGBA grass = mix(rgb8(146, 214, 86), rgb8(86, 158, 56), t);
                grass = mix(grass, rgb8(190, 240, 120), (1 - smoothstep(0, 4, ly)) * 0.6f);
                col = mix(col, grass, k);
            }
            // A dark lip where grass meets dirt.
            col = shade(col, 1.0f - 0.25f * smoothstep(3, 0, std::fabs(ly - g - 3)));
        }
        if (up && style == STYLE_STONE)
            col = mix(col, rgb8(190, 196, 210), (1 - smoothstep(0, 5, ly)) * 0.6f);
        if (up && style == STYLE_WOOD)
            col = mix(col, rgb8(236, 190, 130), (1 - smoothstep(0, 3, ly)) * 0.7f);
        if (style != STYLE_CAVE)
            col.a = 1;
        return col;
    });
    if (up && !stone) {
        // Blades poking up from the grass, inside the tile so it stays solid-looking.
        RNG rng(tx * 31 + mask);
        for (int i = 0; i < 14; i++) {
            float bx = ox + 2 + i * 4.5f + rng.range(-1, 1);
            if ((left && bx < ox + r) || (right && bx > ox + T - r))
                continue;
            float h = rng.range(3, 6);
            canvas_fill_flat(
                c, bx - 2, oy, bx + 2, oy + 8,
                [=](float x, float y) {
                    return std::max(sd_capsule(x, y, bx, oy + 6, bx + 0.6f, oy + 6 - h, 0.9f), oy - y);
                },
                rgb8(170, 230, 110));
        }
    }
}

static void fill_tile(CANVAS &c, int index, const std::function<RGBA(float, float)> &f) {
    int ox = (index % 16) * T, oy = (index / 16) * T;
    for (int y = 0; y < T; y++)
        for (int x = 0; x < T; x++)
            canvas_set(c, ox + x, oy + y, f((float)(ox + x), (float)(oy + y)));
}

static void slope(CANVAS &c, int index, float y_left, float y_right) {
    // Ground below the line from (0, y_left) to (T, y_right), with a grass crust along it.
    float ox = (index % 16) * (float)T, oy = (index / 16) * (float)T;
    canvas_fill(
        c, ox, oy, ox + T, oy + T,
        [=](float x, float y) {
            float lx = x - ox, ly = y - oy;
            float line = y_left + (y_right - y_left) * lx / T;
            return std::max(line - ly, std::max(-lx, std::max(lx - T, ly - T)));
        },
        [=](float x, float y, float) {
            float lx = x - ox, ly = y - oy;
            float line = y_left + (y_right - y_left) * lx / T;
            float depth = ly - line;
            RGBA col = dirt_at(x, y);
            RGBA grass = mix(rgb8(146, 214, 86), rgb8(86, 158, 56), clampf(depth / 14, 0, 1));
            col = mix(col, grass, smoothstep(16, 12, depth));
            col = shade(col, 1.0f - 0.25f * smoothstep(3, 0, std::fabs(depth - 15)));
            col.a = 1;
            return col;
        });
}

static void decoration(CANVAS &c, int index, int kind) {
    float ox = (index % 16) * (float)T, oy = (index / 16) * (float)T;
    std::vector<PART> p;
    RNG rng(index);
    RGBA leaf = rgb8(96, 180, 70), leaf_dark = rgb8(70, 140, 56);
    switch (kind) {
    case 0:   // grass tuft
    case 1:
        for (int i = 0; i < 7; i++) {
            float bx = 12 + i * 6.5f + rng.range(-2, 2), h = rng.range(16, 30) * (kind ? 0.7f : 1.0f);
            p.push_back(part_capsule(bx, 62, bx + rng.range(-5, 5), 62 - h, 2.2f, i % 2 ? leaf : leaf_dark));
        }
        break;
    case 2:   // flowers: red, yellow, blue
    case 3:
    case 4: {
        RGBA petal = kind == 2 ? rgb8(240, 80, 90) : (kind == 3 ? rgb8(255, 210, 70) : rgb8(110, 150, 250));
        p.push_back(part_capsule(32, 62, 32, 34, 2.2f, leaf_dark));
        p.push_back(part_ellipse(40, 50, 7, 3.5f, leaf));
        for (int i = 0; i < 5; i++) {
            float a = i * 1.2566f;
            p.push_back(part_circle(32 + std::cos(a) * 7, 28 + std::sin(a) * 7, 5.5f, petal));
        }
        p.push_back(part_circle(32, 28, 4.5f, rgb8(255, 240, 170)));
        break;
    }
    case 5:   // rocks
        p.push_back(part_ellipse(26, 54, 18, 11, rgb8(150, 154, 166)));
        p.push_back(part_ellipse(46, 57, 10, 7, rgb8(130, 134, 148)));
        break;
    case 6:   // mushrooms
        p.push_back(part_box(24, 52, 4, 10, 3, rgb8(240, 232, 214)));
        p.push_back(PART{[](float x, float y) { return std::max(sd_ellipse(x, y, 24, 44, 14, 11), y - 44); },
                         10, 33, 38, 44, rgb8(230, 70, 60)});
        p.push_back(part_box(44, 56, 3, 6, 2, rgb8(240, 232, 214)));
        p.push_back(PART{[](float x, float y) { return std::max(sd_ellipse(x, y, 44, 51, 9, 7), y - 51); },
                         35, 44, 53, 51, rgb8(230, 150, 60)});
        break;
    case 7:   // a bush over three tiles, drawn at once so its outline is whole
        p.push_back(part_circle(40, 46, 24, leaf));
        p.push_back(part_circle(84, 36, 32, leaf));
        p.push_back(part_circle(110, 44, 26, leaf_dark));
        p.push_back(part_circle(148, 46, 24, leaf));
        p.push_back(part_box(96, 56, 70, 8, 4, leaf_dark));
        break;
    case 8:
    case 9:   // covered by the bush
        return;
    case 10:   // fence
        p.push_back(part_box(32, 34, 31, 3, 1, rgb8(200, 150, 90)));
        p.push_back(part_box(32, 50, 31, 3, 1, rgb8(200, 150, 90)));
        p.push_back(part_box(14, 42, 4, 21, 2, rgb8(186, 134, 78)));
        p.push_back(part_box(50, 42, 4, 21, 2, rgb8(186, 134, 78)));
        break;
    case 11:   // sign with an arrow
        p.push_back(part_box(32, 50, 3, 13, 1, rgb8(150, 100, 60)));
        p.push_back(part_polygon({v2(10, 18), v2(46, 18), v2(56, 28), v2(46, 38), v2(10, 38)},
                                 rgb8(214, 164, 100), 2));
        break;
    case 12:   // hanging vines
        for (int i = 0; i < 4; i++) {
            float vx = 10 + i * 14.0f, len = rng.range(30, 58);
            p.push_back(part_capsule(vx, 0, vx + rng.range(-3, 3), len, 2.0f, leaf_dark));
            p.push_back(part_ellipse(vx + 4, len * 0.6f, 4, 2.5f, leaf));
        }
        break;
    case 13:   // crystals
        p.push_back(part_polygon({v2(22, 62), v2(18, 34), v2(26, 20), v2(32, 36), v2(30, 62)},
                                 rgb8(120, 200, 250), 1));
        p.push_back(part_polygon({v2(32, 62), v2(38, 30), v2(46, 40), v2(44, 62)}, rgb8(170, 130, 250), 1));
        break;
    default:   // a small tree
        p.push_back(part_box(32, 52, 5, 12, 2, rgb8(140, 92, 56)));
        p.push_back(part_circle(32, 26, 20, leaf));
        p.push_back(part_circle(22, 34, 12, leaf_dark));
        p.push_back(part_circle(42, 34, 12, leaf_dark));
        break;
    }
    // Drawn apart and copied in, so outlines reaching past the tile (a plant standing on the ground)
    // do not land on the tiles below.
    int span = kind == 7 ? 3 : 1;
    CANVAS own(span * T, T);
    draw_parts(own, p, 2.5f, rgb8(40, 50, 34));
    for (int y = 0; y < own.h; y++)
        for (int x = 0; x < own.w; x++)
            std::copy_n(own.at(x, y), 4, c.at((int)ox + x, (int)oy + y));
}

static CANVAS tileset() {
    CANVAS c(1024, 1024);
    // Buried dirt in four variants: the same edges (so any two meet seamlessly), different insides,
    // so a large area does not show a repeating tile.
    for (int i = 1; i <= 4; i++) {
        fill_tile(c, i, [i](float x, float y) {
            float lx = std::fmod(x, (float)T), ly = std::fmod(y, (float)T);
            float edge = std::min(std::min(lx, T - lx), std::min(ly, T - ly));
            float k = smoothstep(4.0f, 16.0f, edge);
            return mix(dirt_at(x, y), dirt_at(x + 37.0f * i + 300, y + 23.0f * i + 300), i == 1 ? 0.0f : k);
        });
        RNG rng(i);
        for (int k = 0; i == 2 && k < 3; k++) {
            float sx = i * T + rng.range(14, 50), sy = rng.range(14, 50), r = rng.range(4, 8);
            draw_parts(c, {part_ellipse(sx, sy, r * 1.3f, r, rgb8(170, 160, 150))}, 1.5f, rgb8(90, 60, 40));
        }
    }
    fill_tile(c, 5, [](float x, float y) { return stone_at(x, y); });
    // Spikes (death): over a dark base, fully opaque.
    fill_tile(c, 6, [](float x, float y) {
        float lx = std::fmod(x, (float)T), ly = y;
        float k = std::fmod(lx, 16.0f);
        float tip = 8 + std::fabs(k - 8) * 4.5f;
        RGBA base = rgb8(60, 40, 50);
        if (ly > tip) {
            float side = (k - 8) / 8;
            return mix(rgb8(220, 226, 236), rgb8(120, 126, 140), clampf(0.5f + side * 0.6f, 0, 1));
        }
        return mix(base, rgb8(90, 60, 80), ly / 64);
    });
    fill_tile(c, 7, [](float x, float y) {
        float ly = std::fmod(y, (float)T);
        float wave = 6 + 3 * std::sin(x * 6.2831853f / 32);
        RGBA deep = rgb8(40, 110, 200), top = rgb8(120, 200, 250);
        RGBA col = mix(top, deep, clampf(ly / 64, 0, 1));
        if (std::fabs(ly - wave) < 2)
            col = rgb8(220, 245, 255);
        return col;
    });
    for (int mask = 0; mask < 16; mask++) {
        autotile(c, mask, 1, mask, STYLE_GRASS);
        autotile(c, mask, 2, mask, STYLE_STONE);
        autotile(c, mask, 5, mask, STYLE_CAVE);
        autotile(c, mask, 6, mask, STYLE_WOOD);
    }
    slope(c, 48, 64, 0);
    slope(c, 49, 0, 64);
    slope(c, 50, 64, 32);
    slope(c, 51, 32, 0);
    slope(c, 52, 0, 32);
    slope(c, 53, 32, 64);
    for (int k = 0; k < 15; k++)
        decoration(c, 64 + k, k);
    return c;
}

// Sky: a gradient with soft clouds, repeating left to right.
static CANVAS sky() {
    CANVAS c(512, 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            float t = y / 511.0f;
            RGBA col = mix(rgb8(92, 156, 232), rgb8(200, 230, 250), t);
            float n = fbm2(x / 64.0f, y / 64.0f, 3, 4, 8);
            float cloud = smoothstep(0.55f, 0.75f, n) * (1 - t * 0.6f);
            col = mix(col, rgb8(255, 255, 255), cloud * 0.7f);
            canvas_set(c, x, y, col);
        }
    return c;
}

// Far hills: a silhouette with transparent sky above, repeating left to right. The last row stays
// clear too: the texture repeats, so filtering at the top edge reads the bottom row (maps cover
// the hills' foot with a flat quad).
static CANVAS hills() {
    CANVAS c(1024, 256);
    for (int layer = 0; layer < 2; layer++) {
        RGBA col = layer == 0 ? rgb8(150, 196, 170) : rgb8(110, 170, 120);
        for (int x = 0; x < 1024; x++) {
            float u = x / 1024.0f * 6.2831853f;
            float h = layer == 0 ? 120 + 40 * std::sin(u * 2 + 1) + 20 * std::sin(u * 5)
                                 : 170 + 30 * std::sin(u * 3 + 2) + 12 * std::sin(u * 7 + 1);
            for (int y = 0; y < 255; y++) {
                float cov = clampf(y + 0.5f - h, 0, 1);
                if (cov > 0)
                    canvas_blend(c, x, y, shade(col, 1.05f - 0.2f * (y - h) / (256 - h)), cov);
            }
        }
    }
    return c;
}

static CANVAS clouds() {
    CANVAS c(512, 256);
    RNG rng(77);
    for (int i = 0; i < 5; i++) {
        // Kept clear of the sides: the image repeats left to right.
        float cx = 90 + i * 82 + rng.range(-10, 10), cy = rng.range(90, 170), s = rng.range(0.6f, 0.95f);
        std::vector<V2> puffs = {v2(cx - 40 * s, cy + 8), v2(cx, cy - 18 * s), v2(cx + 38 * s, cy + 4),
                                 v2(cx - 10 * s, cy + 12)};
        float rad[4] = {26 * s, 36 * s, 28 * s, 28 * s};
        canvas_fill(
            c, cx - 80 * s, cy - 60 * s, cx + 80 * s, cy + 50 * s,
            [=](float x, float y) {
                float d = std::max(1e9f, 0.f);
                for (int k = 0; k < 4; k++)
                    d = std::min(d, sd_circle(x, y, puffs[k].x, puffs[k].y, rad[k]));
                d = std::min(d, sd_box(x, y, cx, cy + 14 * s, 56 * s, 10 * s, 6 * s));   // fills the notches
                return std::max(d, y - (cy + 24 * s));
            },
            [=](float x, float y, float d) {
                float t = clampf((y - (cy - 50 * s)) / (80 * s), 0, 1);
                return rgba(1 - 0.12f * t, 1 - 0.1f * t, 1 - 0.04f * t, 0.95f * smoothstep(0, 3, -d));
            });
    }
    return c;
}

// The editor's automapping rules for the tileset (the format is in the editor's README section):
// grass-topped dirt by exposed sides as the map tool places it, buried dirt with its variety.
static std::string tileset_rules() {
    std::string text = "# Automapping rules for grass_main: neighbours in reading order\n"
                       "# (up-left, up, up-right, left, right, down-left, down, down-right),\n"
                       "# 1 filled, 0 empty, * either; then the tile index, or indices:weights.\n";
    for (int mask = 1; mask < 16; mask++) {
        char up = mask & 1 ? '0' : '1', right = mask & 2 ? '0' : '1', down = mask & 4 ? '0' : '1',
             left = mask & 8 ? '0' : '1';
        char line[64];
        std::snprintf(line, sizeof(line), "*%c*%c%c*%c* = %d\n", up, left, right, down, 16 + mask);
        text += line;
    }
    text += "*1*11*1* = 1:7 2:1 3:4 4:4\n";
    return text;
}

static int write_text(const ART_CONTEXT &ctx, const std::string &name, const std::string &text) {
    std::string path = ctx.data_dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "pindrel-assets: cannot write %s\n", path.c_str());
        return -1;
    }
    art_generated(path);
    return 0;
}

int art_mapres(const ART_CONTEXT &ctx) {
    int err = 0;
    err |= art_write_png(ctx, "mapres/grass_main.png", tileset());
    err |= write_text(ctx, "mapres/grass_main.rules", tileset_rules());
    err |= art_write_png(ctx, "mapres/sky.png", sky());
    err |= art_write_png(ctx, "mapres/hills.png", hills());
    err |= art_write_png(ctx, "mapres/clouds.png", clouds());
    return err ? -1 : 0;
}
