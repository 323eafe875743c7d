// The contact sheet: every sprite of the content table with its name, every skin plain and in a
// custom colour, every tile of each tileset and a preview of each map, read back from a generated
// data directory, so a person can review the whole look at a glance.
#include "art.h"
#include "engine/datafile.h"
#include "game/client/content.h"
#include "game/entities.h"
#include "game/mapitems.h"

#include <wavpack/wavpack.h>
#include <cstdio>
#include <dirent.h>
#include <map>

namespace {

const RGBA INK = rgb8(40, 36, 48);
const RGBA PAPER = rgb8(238, 234, 226);
const float LABEL = 2.0f;   // text scale: 12-pixel capitals

// A cursor that lays out boxes from left to right in rows: y is the top of the current row and
// row_h its tallest box so far. Space must be reserved with place or ensure before drawing,
// because the canvas may not reach that far down yet.
struct FLOW {
    CANVAS *c;
    float x = 24, y = 0, row_h = 0, width = 0;
    // The sheet grows as boxes are placed, so it is only as tall as its content.
    void ensure(float bottom) {
        // Keeps 64 pixels spare under the requested bottom; art_sheet crops the rest at the end.
        int need = (int)bottom + 64;
        if (need <= c->h)
            return;
        int old = c->h;
        // The width never changes, so growing the buffer leaves existing rows where they are. Four
        // floats make a pixel. The new rows start as zeros and need the paper colour painted over
        // them.
        c->px.resize((size_t)c->w * need * 4, 0.0f);
        c->h = need;
        canvas_fill_rect(*c, 0, old, c->w, need - old, PAPER);
    }
    // Places a box of w x h, wrapping to a new row; returns its top-left.
    V2 place(float w, float h) {
        // The margins are 24 pixels. On a 2048-wide sheet two boxes of 960 fit, at x 24 and 1000;
        // a third would start at 1976 and wraps to the next row.
        if (x + w > width - 24) {
            x = 24;
            y += row_h + 16;
            row_h = 0;
        }
        ensure(y + h);
        V2 at = v2(x, y);
        x += w + 16;
        row_h = std::max(row_h, h);
        return at;
    }
    // Ends the current row even when it is not full, so the next box starts at the left margin
    // below the tallest one.
    void newline(float gap = 24) {
        y += row_h + gap;
        x = 24;
        row_h = 0;
    }
};

void checker(CANVAS &c, float x, float y, float w, float h) {
    for (int j = (int)y; j < (int)(y + h); j++)
        for (int i = (int)x; i < (int)(x + w); i++) {
            // Squares of 8 pixels counted from the box's own corner, so each box looks alike
            // wherever it is placed. Pixel (8, 0) is odd; (8, 8) is even again.
            bool odd = (((i - (int)x) / 8) ^ ((j - (int)y) / 8)) & 1;
            canvas_set(c, i, j, odd ? rgb8(112, 146, 186) : rgb8(128, 162, 200));
        }
}

// Closes any open row first, then moves y past the heading so the next box starts below it.
void title(CANVAS &c, FLOW &f, const char *text) {
    f.newline(8);
    f.ensure(f.y + 40);
    draw_text(c, 24, f.y, 3.5f, text, INK, 1.3f);
    f.y += 40;
}

// The tint texture the game derives from a skin: grey, with the body re-levelled so its most
// common grey becomes 192.
CANVAS skin_tint(const CANVAS &skin) {
    CANVAS t = skin;
    // Counts greys of the body area alone, the top left 96 by 96 pixels, and there only where
    // alpha is above half, so that the empty background cannot win.
    int hist[256] = {0};
    std::vector<int> grey((size_t)t.w * t.h);
    for (int y = 0; y < t.h; y++)
        for (int x = 0; x < t.w; x++) {
            RGBA p = canvas_get(t, x, y);
            int r = (int)(p.r * 255 + 0.5f), g = (int)(p.g * 255 + 0.5f), b = (int)(p.b * 255 + 0.5f);
            int v = (r + g + b) / 3;
            grey[(size_t)y * t.w + x] = v;
            if (x < 96 && y < 96 && p.a * 255 > 128)
                hist[v]++;
        }
    // On a tie the darker grey stays. org remains 0 when the body area has no opaque pixel lighter
    // than black.
    int org = 0;
    for (int v = 1; v < 256; v++)
        if (hist[v] > hist[org])
            org = v;
    for (int y = 0; y < t.h; y++)
        for (int x = 0; x < t.w; x++) {
            int v = grey[(size_t)y * t.w + x];
            // Two straight ramps meet at 192. With org 128, grey 64 becomes 96, 128 becomes 192
            // and 255 stays 255. The org > 0 test prevents a division by zero, and v > org implies
            // org is below 255. Pixels outside the body area keep their plain grey.
            if (x < 96 && y < 96 && org > 0)
                v = v > org ? (int)((v - org) / (float)(255 - org) * 63 + 192) : (int)(v / (float)org * 192);
            RGBA p = canvas_get(t, x, y);
            canvas_set(t, x, y, rgba(v / 255.0f, v / 255.0f, v / 255.0f, p.a));
        }
    return t;
}

// A sprite as the game draws it: a quad centred at (x, y), turned.
void sprite_quad(CANVAS &c, const CANVAS &sheet, const char *sprite, float x, float y, float w, float h,
                 float angle = 0.0f, RGBA tint = RGBA{1, 1, 1, 1}, bool flip_x = false) {
    // An unknown or empty sprite draws nothing, so callers need not check the name.
    const CONTENT_SPRITE *s = content_sprite_find(sprite);
    if (!s || s->w == 0)
        return;
    // Sprite positions are in cells. Deriving the cell size from the sheet lets the same table
    // work for sheets of any resolution.
    int cw = sheet.w / s->set->columns, ch = sheet.h / s->set->rows;
    canvas_blit_rotated(c, x, y, w, h, angle, sheet, s->x * cw, s->y * ch, s->w * cw, s->h * ch, tint,
                        flip_x);
}

// The same with the sprite's aspect kept and its diagonal equal to size.
void sprite_atlas(CANVAS &c, const CANVAS &sheet, const char *sprite, float x, float y, float size,
                  float angle = 0.0f, bool flip_x = false) {
    const CONTENT_SPRITE *s = content_sprite_find(sprite);
    if (!s || s->w == 0)
        return;
    // A sprite of 4 by 3 cells has a diagonal of 5, so size 100 draws it 80 by 60.
    float d = std::hypot((float)s->w, (float)s->h);
    sprite_quad(c, sheet, sprite, x, y, size * s->w / d, size * s->h / d, angle, RGBA{1, 1, 1, 1}, flip_x);
}

// A pib standing, as the game draws one: 64 units at `scale` pixels per unit, looking along dir_x.
void draw_pib(CANVAS &c, const CANVAS &skin, float cx, float cy, float scale, RGBA body, RGBA feet,
              int eye = 0, float dir_x = 1.0f) {
    float size = 64 * scale;
    // A negative width asks for a mirrored sprite; the second eye uses it.
    auto quad = [&](const char *sprite, float x, float y, float w, float h, RGBA tint) {
        sprite_quad(c, skin, sprite, x, y, std::fabs(w), h, 0.0f, tint, w < 0);
    };
    // The body sits 4 units above the given centre and the feet 10 units below it, 7 to each side.
    float bx = cx, by = cy - 4 * scale;
    float back_x = cx - 7 * scale, front_x = cx + 7 * scale, fy = cy + 10 * scale;
    const char *eyes[6] = {"pib_eye_normal",   "pib_eye_pain",  "pib_eye_happy",
                           "pib_eye_surprise", "pib_eye_angry", "pib_eye_dead"};
    // The drawing order builds the figure: all outlines go first so that the fills cover them
    // where parts overlap, the eyes go on the body, and the front foot comes last, over the body.
    quad("pib_foot_outline", back_x, fy, size, size / 2, feet);
    quad("pib_body_outline", bx, by, size, size, body);
    quad("pib_foot_outline", front_x, fy, size, size / 2, feet);
    quad("pib_foot", back_x, fy, size, size / 2, feet);
    quad("pib_body", bx, by, size, size, body);
    // The eyes move towards the side looked at and close up a little. At scale 1 with dir_x 1 they
    // shift by 8 pixels and stand 4.16 to each side of that point.
    float ew = size * 0.4f, sep = (0.075f - 0.01f * std::fabs(dir_x)) * size;
    float ox = 0.125f * dir_x * size, oy = -0.05f * size;
    quad(eyes[eye], bx - sep + ox, by + oy, ew, ew, body);
    quad(eyes[eye], bx + sep + ox, by + oy, -ew, ew, body);
    quad("pib_foot", front_x, fy, size, size / 2, feet);
}

// plain is the skin as painted; tint is its grey version from skin_tint, used wherever draw_pib is
// given a colour.
struct SKIN {
    std::string name;
    CANVAS plain, tint;
};

std::vector<SKIN> load_skins(const std::string &dir) {
    std::vector<std::string> names;
    // Without a skins directory the list stays empty, and the sheet is drawn without pibs.
    if (DIR *d = opendir((dir + "/skins").c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test drops a file named just ".png", which would leave an empty skin
            // name.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0)
                names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    // readdir returns entries in no fixed order; sorting keeps the sheet the same from run to run.
    std::sort(names.begin(), names.end());
    std::vector<SKIN> skins;
    for (const std::string &n : names) {
        SKIN s;
        s.name = n;
        // Skins of another size are skipped, since skin_tint and the row of eyes in art_sheet use
        // fixed pixel positions in a 256 by 128 image.
        if (png_read(dir + "/skins/" + n + ".png", s.plain) != 0 || s.plain.w != 256 || s.plain.h != 128)
            continue;
        s.tint = skin_tint(s.plain);
        skins.push_back(s);
    }
    return skins;
}

// The game layer's size in tiles; false when the map does not open or has none.
bool map_size(const std::string &dir, const char *name, int &w, int &h) {
    // Called before a map is drawn, because its box must be reserved in the flow first. w and h
    // are left untouched when the result is false.
    DATAFILE *df = datafile_open((dir + "/maps/" + name + ".map").c_str());
    if (!df)
        return false;
    bool found = false;
    for (int i = 0; i < mapitems_count(df, MAPITEMTYPE_LAYER); i++) {
        const MAPITEM_LAYER_TILEMAP *t = mapitems_tile_layer(df, i);
        if (t && (t->flags & TILESLAYERFLAG_GAME)) {
            w = t->width;
            h = t->height;
            found = true;
        }
    }
    datafile_close(df);
    return found;
}

// A map drawn small: sky, its visible tile layers, pibs at the spawns and icons for the items.
void draw_map_preview(CANVAS &c, float x0, float y0, float px_per_tile, const std::string &dir,
                      const char *name, const SKIN *skin, const CANVAS &game, float &out_w, float &out_h) {
    // A size of zero tells the caller that nothing was drawn.
    out_w = out_h = 0;
    std::string path = dir + "/maps/" + name + ".map";
    DATAFILE *df = datafile_open(path.c_str());
    if (!df)
        return;
    int num_layers = mapitems_count(df, MAPITEMTYPE_LAYER);
    // Keyed by image index, so layers that share a tileset load it once.
    std::map<int, CANVAS> images;
    const MAPITEM_LAYER_TILEMAP *game_layer = nullptr;
    std::vector<const MAPITEM_LAYER_TILEMAP *> visible;
    for (int i = 0; i < num_layers; i++) {
        const MAPITEM_LAYER_TILEMAP *t = mapitems_tile_layer(df, i);
        if (!t)
            continue;
        // The game layer is kept apart because its indices are codes for spawns and items, not
        // pictures; those are drawn on top of the visible layers.
        if (t->flags & TILESLAYERFLAG_GAME)
            game_layer = t;
        else
            visible.push_back(t);
    }
    if (!game_layer) {
        datafile_close(df);
        return;
    }
    float w = game_layer->width * px_per_tile, h = game_layer->height * px_per_tile;
    out_w = w;
    out_h = h;
    // A vertical gradient that fills the map's area, seen wherever no tile covers it.
    for (int y = 0; y < (int)h; y++)
        for (int x = 0; x < (int)w; x++)
            canvas_set(c, (int)x0 + x, (int)y0 + y, mix(rgb8(92, 156, 232), rgb8(200, 230, 250), y / h));
    for (const MAPITEM_LAYER_TILEMAP *t : visible) {
        // An image index from the file is checked before use. Layers without a usable image are
        // left out.
        int img_index = mapitems_checked_index(t->image, mapitems_count(df, MAPITEMTYPE_IMAGE));
        const MAPITEM_IMAGE *img = img_index >= 0 ? mapitems_image(df, img_index) : nullptr;
        if (!img)
            continue;
        if (!images.count(img_index)) {
            char iname[MAPITEMS_MAX_NAME];
            mapitems_image_name(df, img, iname, sizeof(iname));
            CANVAS pic;
            // The picture is read from the mapres directory by name, whether or not the map embeds
            // its pixels. When that fails just this layer is skipped.
            if (png_read(dir + "/mapres/" + iname + ".png", pic) != 0)
                continue;
            images[img_index] = pic;
        }
        const CANVAS &pic = images[img_index];
        TILE *tiles = mapitems_tiles(df, t);
        if (!tiles)
            continue;
        // Tilesets are 16 tiles across, so index 35 is column 3, row 2.
        int ts = pic.w / 16;
        for (int ty = 0; ty < t->height; ty++)
            for (int tx = 0; tx < t->width; tx++) {
                int index = tiles[ty * t->width + tx].index;
                if (index)
                    canvas_blit(c, x0 + tx * px_per_tile, y0 + ty * px_per_tile, px_per_tile, px_per_tile,
                                pic, (index % 16) * ts, (index / 16) * ts, ts, ts);
            }
    }
    TILE *tiles = mapitems_tiles(df, game_layer);
    // Indexed by code - ENTITY_SPAWN, so the order has to match the spawn codes: no team, red,
    // blue.
    const RGBA team[3] = {rgb8(250, 176, 80), rgb8(232, 72, 72), rgb8(70, 124, 236)};
    // The test of tiles inside the loop condition skips the whole pass when the layer's data
    // cannot be had.
    for (int ty = 0; tiles && ty < game_layer->height; ty++)
        for (int tx = 0; tx < game_layer->width; tx++) {
            int code = tiles[ty * game_layer->width + tx].index;
            float cx = x0 + (tx + 0.5f) * px_per_tile, cy = y0 + (ty + 0.5f) * px_per_tile;
            float k = px_per_tile / 32;   // pixels per world unit
            const char *sprite = nullptr;
            switch (code) {
            case ENTITY_SPAWN:
            case ENTITY_SPAWN_RED:
            case ENTITY_SPAWN_BLUE:
                // Without a skin the spawns stay empty and the items are still drawn.
                if (skin) {
                    RGBA col = team[code - ENTITY_SPAWN];
                    if (code == ENTITY_SPAWN)
                        draw_pib(c, skin->plain, cx, cy, k, rgba(1, 1, 1), rgba(1, 1, 1));
                    else
                        draw_pib(c, skin->tint, cx, cy, k, col, col);
                }
                continue;
            case ENTITY_FLAGSTAND_RED:
                sprite = "flag_red";
                break;
            case ENTITY_FLAGSTAND_BLUE:
                sprite = "flag_blue";
                break;
            case ENTITY_ARMOR_1:
                sprite = "pickup_armor";
                break;
            case ENTITY_HEALTH_1:
                sprite = "pickup_health";
                break;
            case ENTITY_WEAPON_SHOTGUN:
                sprite = "weapon_shotgun_body";
                break;
            case ENTITY_WEAPON_GRENADE:
                sprite = "weapon_grenade_body";
                break;
            case ENTITY_POWERUP_NINJA:
                sprite = "pickup_ninja";
                break;
            case ENTITY_WEAPON_RIFLE:
                sprite = "weapon_rifle_body";
                break;
            default:
                continue;
            }
            // Every case that gets here has set a sprite; the others have already moved on to the
            // next tile.
            const CONTENT_SPRITE *s = content_sprite_find(sprite);
            float sw = s->w, sh = s->h, diag = std::hypot(sw, sh);
            // Drawn at the game's sizes: flags 42 x 84 above the stand, pickups 64, weapons 96.
            float size = code <= ENTITY_FLAGSTAND_BLUE ? 0 : (code <= ENTITY_HEALTH_1 ? 64.f : 96.f);
            float qw = size * sw / diag * k, qh = size * sh / diag * k;
            float qy = cy;
            if (code <= ENTITY_FLAGSTAND_BLUE) {
                qw = 42 * k;
                qh = 84 * k;
                // With the centre 31.5 units up and a height of 84, the flag's foot ends 10.5
                // units below the middle of its tile.
                qy = cy - 31.5f * k;
            }
            // Takes the game sheet as having 32-pixel cells, unlike sprite_quad, which works the
            // cell size out.
            canvas_blit(c, cx - qw / 2, qy - qh / 2, qw, qh, game, s->x * 32, s->y * 32, s->w * 32,
                        s->h * 32);
        }
    datafile_close(df);
}

// dm1 at the game's scale (one pixel per unit, as on a 1080-line screen): the background
// groups, both tile layers, pickups, pibs holding each weapon, a hook, a shot and an explosion.
void draw_scene(CANVAS &c, float x0, float y0, const std::string &dir, const std::vector<SKIN> &skins,
                const CANVAS &game, const CANVAS &particles, const CANVAS &emoticons, float &out_w,
                float &out_h) {
    out_w = out_h = 0;
    DATAFILE *df = datafile_open((dir + "/maps/dm1.map").c_str());
    if (!df)
        return;
    CANVAS tiles_img, sky, hills, clouds;
    // The scene needs all four images. If one is missing nothing is drawn and the reported size
    // stays 0.
    if (png_read(dir + "/mapres/grass_main.png", tiles_img) != 0 ||
        png_read(dir + "/mapres/sky.png", sky) != 0 || png_read(dir + "/mapres/hills.png", hills) != 0 ||
        png_read(dir + "/mapres/clouds.png", clouds) != 0) {
        datafile_close(df);
        return;
    }
    const MAPITEM_LAYER_TILEMAP *game_layer = nullptr;
    std::vector<const MAPITEM_LAYER_TILEMAP *> visible;
    for (int i = 0; i < mapitems_count(df, MAPITEMTYPE_LAYER); i++) {
        const MAPITEM_LAYER_TILEMAP *t = mapitems_tile_layer(df, i);
        if (t && (t->flags & TILESLAYERFLAG_GAME))
            game_layer = t;
        else if (t)
            visible.push_back(t);
    }
    if (!game_layer) {
        datafile_close(df);
        return;
    }
    // One tile is 32 world units, and here one unit is one pixel.
    float w = game_layer->width * 32.0f, h = game_layer->height * 32.0f;
    out_w = w;
    out_h = h;
    canvas_blit(c, x0, y0, w, h, sky, 0, 0, sky.w, sky.h);
    // Repeats the hills across the map and cuts the last piece at the right edge: a width of 2400
    // gives pieces of 1024, 1024 and 352.
    for (float hx = 0; hx < w; hx += 1024) {
        float part = std::min(1024.0f, w - hx);
        // The strip ends 184 pixels above the bottom, and the fill below it starts at 186, so they
        // overlap by two pixels and leave no gap.
        canvas_blit(c, x0 + hx, y0 + h - 440, part, 256, hills, 0, 0, (int)part, 256);
    }
    // Below the hills the maps carry on in their foot colour.
    canvas_fill_rect(c, (int)x0, (int)(y0 + h - 186), (int)w, 186, canvas_get(hills, 0, hills.h - 1));
    canvas_blit(c, x0 + 100, y0 + 60, 1024, 512, clouds, 0, 0, clouds.w, clouds.h, 0.9f);
    // Every visible layer is drawn from the grass tileset, whatever image it names, with tiles of
    // 64 pixels halved to 32.
    for (const MAPITEM_LAYER_TILEMAP *t : visible) {
        TILE *tiles = mapitems_tiles(df, t);
        for (int ty = 0; tiles && ty < t->height; ty++)
            for (int tx = 0; tx < t->width; tx++)
                if (int index = tiles[ty * t->width + tx].index)
                    canvas_blit(c, x0 + tx * 32, y0 + ty * 32, 32, 32, tiles_img, (index % 16) * 64,
                                (index / 16) * 64, 64, 64);
    }
    TILE *tiles = mapitems_tiles(df, game_layer);
    std::vector<const SKIN *> players;
    // Skins whose name starts with "x_" do not appear in the scene.
    for (const SKIN &s : skins)
        if (s.name.rfind("x_", 0) != 0)
            players.push_back(&s);
    // Counts the pibs placed so far; skin, weapon, mood and emoticon all follow from it, so the
    // scene comes out the same each time.
    int spawn = 0;
    for (int ty = 0; tiles && ty < game_layer->height; ty++)
        for (int tx = 0; tx < game_layer->width; tx++) {
            int code = tiles[ty * game_layer->width + tx].index;
            float cx = x0 + tx * 32 + 16, cy = y0 + ty * 32 + 16;
            if (code == ENTITY_HEALTH_1 || code == ENTITY_ARMOR_1)
                sprite_atlas(c, game, code == ENTITY_HEALTH_1 ? "pickup_health" : "pickup_armor", cx, cy, 64);
            // An index into the content table's weapons, or -1 when the tile holds none of the
            // three.
            int weapon = -1;
            if (code == ENTITY_WEAPON_SHOTGUN)
                weapon = 2;
            else if (code == ENTITY_WEAPON_GRENADE)
                weapon = 3;
            else if (code == ENTITY_WEAPON_RIFLE)
                weapon = 4;
            if (weapon >= 0) {
                const CONTENT_WEAPON &wp = content_data.weapons.weapons[weapon];
                sprite_atlas(c, game, wp.body_sprite->name, cx, cy, (float)wp.draw_size);
            }
            if (code != ENTITY_SPAWN || players.empty())
                continue;
            // A pib on the spawn, facing the middle, holding one of the weapons.
            const SKIN &skin = *players[spawn % players.size()];
            // Cycles through weapons 0 to 4, independently of the skin, which wraps at the number
            // of players.
            int held = spawn % 5;
            float px = cx, py = cy - 12, dx = px < x0 + w / 2 ? 1.0f : -1.0f;
            // Raised after skin and weapon are chosen, so the tests further down count from 1: the
            // hearts belong to the second pib and the happy eyes to the third and tenth.
            spawn++;
            draw_pib(c, skin.plain, px, py, 1.0f, rgba(1, 1, 1), rgba(1, 1, 1), spawn % 7 == 3 ? 2 : 0, dx);
            const CONTENT_WEAPON &wp = content_data.weapons.weapons[held];
            // Weapon 0 is held upright rather than aimed. Its angle is a quarter turn back plus a
            // tenth of a turn towards the facing side: -126 degrees facing right and -54 facing
            // left.
            if (held == 0) {
                float wx = px - (dx < 0 ? wp.hold_offset_x : 0), wy = py + wp.hold_offset_y;
                float held_angle = -0.1f * 6.2831853f;
                sprite_atlas(c, game, wp.body_sprite->name, wx, wy, (float)wp.draw_size,
                             -1.5707963f + (dx < 0 ? -held_angle : held_angle));
            } else {
                float wx = px + dx * wp.hold_offset_x, wy = py + wp.hold_offset_y;
                // Aiming left flips the weapon top to bottom and turns it half round: a mirror.
                sprite_atlas(c, game, wp.body_sprite->name, wx, wy, (float)wp.draw_size, 0.0f, dx < 0);
                // For each weapon, the hand's x offset in the facing direction, its y offset and
                // its angle. Row 0 is unused, since weapon 0 takes the other branch, and weapon 4
                // has no row, hence the test below.
                const float hands[4][3] = {
                    {0, 0, 0}, {-15, 4, -2.356f}, {-5, 4, -1.5708f}, {-4, 7, -1.5708f}};
                if (held <= 3) {
                    float hx = wx + dx * hands[held][0], hy = wy + hands[held][1];
                    // Taking the angle from half a turn mirrors it left to right: -45 degrees
                    // would become 225.
                    float ha = dx < 0 ? 3.14159265f - hands[held][2] : hands[held][2];
                    sprite_quad(c, skin.plain, "pib_hand_outline", hx, hy, 20, 20, ha);
                    sprite_quad(c, skin.plain, "pib_hand", hx, hy, 20, 20, ha);
                }
            }
            if (spawn == 2)
                sprite_quad(c, emoticons, "hearts", px, py - 64, 64, 64);
            if (spawn == 5)
                sprite_quad(c, emoticons, "dotdot", px + 24, py - 40, 64, 64);
        }
    // A hook from a platform pib up to the high stone, a shot in flight and an explosion.
    {
        // Tile positions within dm1: the hook at column 24, row 7, the pib at column 20, row 15.
        // They have to be moved by hand when that map's layout changes.
        float hx = x0 + 24 * 32 + 16, hy = y0 + 7 * 32, px = x0 + 20 * 32 + 16, py = y0 + 15 * 32 + 4;
        float ddx = px - hx, ddy = py - hy, d = std::hypot(ddx, ddy);
        ddx /= d;
        ddy /= d;
        // The unit vector runs from hook to pib, so half a turn is added to point chain and head
        // the other way, from pib to hook.
        float angle = std::atan2(ddy, ddx) + 3.14159265f;
        // The first link starts one length away from the hook, where the head is drawn.
        for (float link = 24; link < d; link += 24)
            sprite_quad(c, game, "hook_chain", hx + ddx * link, hy + ddy * link, 24, 16, angle);
        sprite_quad(c, game, "hook_head", hx, hy, 24, 16, angle);
    }
    // The trail behind the shot: each ball is 18 pixels further back, one pixel smaller and a
    // little fainter, from size 8 at 0.7 down to 3 at 0.2.
    for (int i = 0; i < 6; i++)
        sprite_quad(c, particles, "part_ball", x0 + 560 - i * 18, y0 + 690, 8.0f - i, 8.0f - i, 0,
                    RGBA{1, 1, 1, 0.7f - i * 0.1f});
    sprite_quad(c, game, "weapon_gun_proj", x0 + 580, y0 + 690, 32, 32);
    for (int i = 0; i < 8; i++) {
        // About an eighth of a turn, so eight puffs close the ring around the explosion, which is
        // drawn afterwards and lies on top.
        float a = i * 0.785f;
        sprite_quad(c, particles, "part_smoke", x0 + 1180 + std::cos(a) * 60, y0 + 420 + std::sin(a) * 50, 36,
                    36, a, RGBA{0.7f, 0.7f, 0.7f, 0.8f});
    }
    sprite_quad(c, particles, "part_expl01", x0 + 1180, y0 + 420, 150, 150, 0.6f);
    datafile_close(df);
}

// A sound as a waveform strip, one second across, so sets and their variants can be compared by eye.
// Returns the sound's loudness (art_loudness_db), or -120 when it cannot be read.
float draw_waveform(CANVAS &c, float x, float y, float w, float h, const std::string &path) {
    // Painted before the file is opened, so an unreadable sound still shows its strip with a note
    // on it.
    canvas_fill_rect(c, (int)x, (int)y, (int)w, (int)h, rgb8(52, 60, 78));
    char error[100];
    WavpackContext *wpc = WavpackOpenFileInput(path.c_str(), error, 0, 0);
    if (!wpc) {
        draw_text(c, x + 4, y + 4, 1.5f, "missing", pal::red);
        return -120.0f;
    }
    uint32_t n = WavpackGetNumSamples(wpc);
    // Samples per pixel column, chosen so that the full width is one second: 48000 samples a
    // second over 150 pixels gives 320.
    float per_px = WavpackGetSampleRate(wpc) / w;
    // Holds one value per sample, so the sounds have to be mono; the divisor 32768 below takes
    // them as 16 bit.
    std::vector<int32_t> pcm(n);
    // From here on n is the number of samples actually decoded, which may be below the number
    // announced.
    n = WavpackUnpackSamples(wpc, pcm.data(), n);
    WavpackCloseFile(wpc);
    for (int i = 0; i < (int)w; i++) {
        // A sound shorter than a second leaves the rest of the strip empty. A longer one is cut in
        // the picture, but its loudness still covers all of it.
        int a = (int)(i * per_px), b = std::min((int)n, (int)((i + 1) * per_px));
        if (a >= (int)n)
            break;
        // Starting both at 0 makes each bar reach the middle line even when its samples lie on one
        // side.
        int lo = 0, hi = 0;
        for (int k = a; k < b; k++) {
            lo = std::min(lo, pcm[k]);
            hi = std::max(hi, pcm[k]);
        }
        // Full scale reaches the strip's edge. In a strip 44 high a peak of 16384 rises 11 pixels
        // above the middle, where art_sheet puts its upper row of dashes.
        float mid = y + h / 2, top = mid - hi / 32768.0f * h / 2, bottom = mid - lo / 32768.0f * h / 2;
        // At least one pixel high, so silence shows as a line.
        canvas_fill_rect(c, (int)(x + i), (int)top, 1, std::max(1, (int)(bottom - top)), rgb8(130, 220, 160));
    }
    std::vector<float> samples(n);
    for (uint32_t i = 0; i < n; i++)
        samples[i] = pcm[i] / 32768.0f;
    return art_loudness_db(samples.data(), samples.size());
}

}   // namespace

// Only the four content images are required. Skins, tilesets and maps that cannot be read are left
// out and the sheet is still written. Each section reserves its box in the flow first and draws
// into it afterwards.
int art_sheet(const std::string &dir, const std::string &out_png) {
    CANVAS game, particles, emoticons, browse;
    if (png_read(dir + "/game.png", game) != 0 || png_read(dir + "/particles.png", particles) != 0 ||
        png_read(dir + "/emoticons.png", emoticons) != 0 ||
        png_read(dir + "/browse_icons.png", browse) != 0) {
        std::fprintf(stderr, "pindrel-assets: %s does not hold the content images\n", dir.c_str());
        return -1;
    }
    std::vector<SKIN> skins = load_skins(dir);
    CANVAS tileset;
    bool have_tiles = png_read(dir + "/mapres/grass_main.png", tileset) == 0;
    CANVAS entities;
    bool have_entities = png_read(dir + "/editor/entities.png", entities) == 0;

    const int W = 2048;
    CANVAS c(W, 256);
    canvas_fill_rect(c, 0, 0, c.w, c.h, PAPER);
    FLOW f{&c};
    // Has to be set before the first box is placed: with the default of 0 every box would wrap to
    // a new row.
    f.width = W;
    f.y = 24;
    draw_text(c, 24, f.y, 5.0f, "Pindrel contact sheet", INK, 1.4f);
    f.y += 56;

    title(c, f, "In the game: dm1 at one pixel per unit");
    {
        float sw = 0, sh = 0;
        int tw = 0, th = 0;
        // The size is asked for first because the box must exist before draw_scene paints into it;
        // a map that does not open leaves the section with just its heading.
        if (map_size(dir, "dm1", tw, th)) {
            V2 at = f.place(tw * 32.0f, th * 32.0f);
            draw_scene(c, at.x, at.y, dir, skins, game, particles, emoticons, sw, sh);
            f.newline();
        }
    }

    title(c, f, "Sprites");
    // The order must match the sprite sets of the content table, because the set's position there
    // is the index used here. Sprites of a set with a null entry are skipped.
    const CANVAS *sheets[5] = {&particles, &game, nullptr, &browse, &emoticons};
    for (int i = 0; i < NUM_CONTENT_SPRITES; i++) {
        const CONTENT_SPRITE &s = content_data.sprites[i];
        int set = (int)(s.set - content_data.sprite_sets);
        const CANVAS *img = sheets[set];
        if (!img)
            continue;
        float cw = (float)img->w / s.set->columns, ch = (float)img->h / s.set->rows;
        float pw = s.w * cw, ph = s.h * ch;
        // Shrinks a sprite to fit 192 by 160 and does not enlarge it: 256 by 128 pixels gives
        // 0.75. The inner max guards the division for sprites without size.
        float k = std::min(1.0f, std::min(192.0f / std::max(pw, 1.0f), 160.0f / std::max(ph, 1.0f)));
        if (set == 4)
            k = 0.75f;
        // Wide enough for the name too, so that labels do not run into the next box. The 22 pixels
        // added below hold the label.
        float bw = std::max(std::max(pw * k, 48.0f), text_width(LABEL, s.name)), bh = std::max(ph * k, 32.0f);
        V2 at = f.place(bw, bh + 22);
        checker(c, at.x, at.y, bw, bh);
        // A sprite without size still gets its box and name, which shows that the table has the
        // entry.
        if (pw > 0 && ph > 0)
            canvas_blit(c, at.x + (bw - pw * k) / 2, at.y + (bh - ph * k) / 2, pw * k, ph * k, *img,
                        (int)(s.x * cw), (int)(s.y * ch), (int)pw, (int)ph);
        draw_text(c, at.x, at.y + bh + 6, LABEL, s.name, INK);
    }
    f.newline();

    title(c, f, "Skins: plain, custom colour, red team, blue team; the eyes");
    const RGBA custom_body = rgb8(120, 230, 140), custom_feet = rgb8(250, 210, 90);
    for (const SKIN &s : skins) {
        // Room for four pibs at 110 pixels each and six eyes at 34, which makes 644; the offsets
        // below follow from these steps.
        V2 at = f.place(4 * 110 + 6 * 34, 150);
        checker(c, at.x, at.y, 4 * 110 + 6 * 34, 120);
        draw_pib(c, s.plain, at.x + 55, at.y + 64, 1.2f, rgba(1, 1, 1), rgba(1, 1, 1));
        draw_pib(c, s.tint, at.x + 165, at.y + 64, 1.2f, custom_body, custom_feet);
        draw_pib(c, s.tint, at.x + 275, at.y + 64, 1.2f, rgb8(255, 110, 110), rgb8(255, 110, 110));
        draw_pib(c, s.tint, at.x + 385, at.y + 64, 1.2f, rgb8(120, 150, 255), rgb8(120, 150, 255), 2);
        // The six eye cells lie side by side in the skin, 32 pixels wide, from x 64 at y 96.
        for (int e = 0; e < 6; e++)
            canvas_blit(c, at.x + 440 + e * 34, at.y + 44, 32, 32, s.plain, 64 + e * 32, 96, 32, 32);
        draw_text(c, at.x, at.y + 128, LABEL, s.name.c_str(), INK);
    }
    f.newline();

    title(c, f, "Sounds: one second across; the dashes mark -6 dBFS; each with its loudness");
    for (int si = 0; si < content_data.num_sound_sets; si++) {
        const CONTENT_SOUND_SET &set = content_data.sound_sets[si];
        for (int v = 0; v < set.num_sounds; v++) {
            std::string file = set.sounds[v].filename;
            std::string label = file.substr(6, file.size() - 9);   // without "audio/" and ".wv"
            char loudness[32];
            // A stand-by text for measuring: the true loudness is known only after the waveform is
            // drawn, and drawing needs the box, whose width depends on the label.
            std::snprintf(loudness, sizeof(loudness), "%.1f dB", -99.9f);
            float bw = std::max(150.0f, text_width(1.6f, (label + "  " + loudness).c_str()));
            V2 at = f.place(bw, 64);
            std::snprintf(loudness, sizeof(loudness), "%.1f dB",
                          draw_waveform(c, at.x, at.y, bw, 44, dir + "/" + file));
            label += "  ";
            label += loudness;
            // The strip is 44 high, so 11 and 33 are half amplitude above and below its middle,
            // and a factor of one half is about -6 dB.
            for (float dx = 0; dx < bw; dx += 6) {
                canvas_fill_rect(c, (int)(at.x + dx), (int)(at.y + 11), 3, 1, rgba(1, 1, 1, 0.35f));
                canvas_fill_rect(c, (int)(at.x + dx), (int)(at.y + 33), 3, 1, rgba(1, 1, 1, 0.35f));
            }
            draw_text(c, at.x, at.y + 49, 1.6f, label.c_str(), INK);
        }
    }
    f.newline();

    if (have_tiles || have_entities) {
        title(c, f, "Tilesets: mapres/grass_main and editor/entities, with tile indices");
        const CANVAS *sets[2] = {have_tiles ? &tileset : nullptr, have_entities ? &entities : nullptr};
        for (const CANVAS *t : sets) {
            if (!t)
                continue;
            V2 at = f.place(16 * 60, 16 * 60);
            checker(c, at.x, at.y, 16 * 60, 16 * 60);
            int ts = t->w / 16;
            // Starts at 1 because index 0 is the empty tile, which the map drawing skips as well.
            for (int i = 1; i < 256; i++) {
                float tx = at.x + (i % 16) * 60, ty = at.y + (i / 16) * 60;
                // Tiles are drawn 56 wide in steps of 60, so the checker shows between them and
                // their edges can be judged.
                canvas_blit(c, tx + 2, ty + 2, 56, 56, *t, (i % 16) * ts, (i / 16) * ts, ts, ts);
                char num[8];
                std::snprintf(num, sizeof(num), "%d", i);
                draw_text(c, tx + 3, ty + 3, 1.2f, num, rgba(1, 1, 1, 0.8f));
            }
        }
        f.newline();
    }

    title(c, f, "Maps, with pibs at the spawns and items where they appear");
    const char *maps[5] = {"dm1", "dm2", "ctf1", "debug_test", "debug_test2"};
    // Points into skins, which must not change from here on. Without a skin named "default" the
    // previews have no pibs.
    const SKIN *skin = nullptr;
    for (const SKIN &s : skins)
        if (s.name == "default")
            skin = &s;
    for (const char *m : maps) {
        // Maps whose name starts with "debug" are drawn at 12 pixels per tile, the others at 20.
        float pt = std::string(m).rfind("debug", 0) == 0 ? 12.0f : 20.0f;
        int tw = 0, th = 0;
        if (!map_size(dir, m, tw, th))
            continue;
        // The size reserves the box first. draw_map_preview then sets mw and mh again from the
        // same game layer, and the label is placed by that result.
        float mw = tw * pt, mh = th * pt;
        V2 at = f.place(mw, mh + 22);
        draw_map_preview(c, at.x, at.y, pt, dir, m, skin, game, mw, mh);
        draw_text(c, at.x, at.y + mh + 6, LABEL, m, INK);
    }
    f.newline();

    // Crop to what was drawn.
    c.h = std::min(c.h, (int)f.y + 24);
    c.px.resize((size_t)c.w * c.h * 4);
    if (png_write(out_png, c, false) != 0) {
        std::fprintf(stderr, "pindrel-assets: cannot write %s\n", out_png.c_str());
        return -1;
    }
    return 0;
}
