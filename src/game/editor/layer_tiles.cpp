// Tile layers in the editor: brushes, painting, flips, drawing and their properties.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "game/editor/editor.h"

// A rectangle in whole tiles. The right and bottom edges x + w and y + h are exclusive.
struct TILE_RECT {
    int x, y, w, h;
};

static int world_to_tile(float world) { return (int)trunc_saturate(world / 32.0f); }

// Turns a world rectangle into the tiles it touches. The near edge is rounded down and the far
// edge up: x 10 and w 30 start at tile 0, and (10 + 30 + 31) / 32 gives 2, so w becomes 2 although
// the rectangle is narrower than one tile.
static TILE_RECT snap(const UI_RECT &rect) {
    TILE_RECT out;
    out.x = world_to_tile(rect.x);
    out.y = world_to_tile(rect.y);
    out.w = world_to_tile(rect.x + rect.w + 31) - out.x;
    out.h = world_to_tile(rect.y + rect.h + 31) - out.y;
    return out;
}

// Cuts a tile rectangle down to a grid of width by height. When the left or top edge moves to 0
// the size shrinks by the same amount, so x -2 with w 5 becomes x 0 with w 3 and the far edge
// stays put.
static TILE_RECT clamp_rect(TILE_RECT r, int width, int height) {
    if (r.x < 0) {
        r.w += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.h += r.y;
        r.y = 0;
    }
    if (r.x + r.w > width)
        r.w = width - r.x;
    if (r.y + r.h > height)
        r.h = height - r.y;
    // A rectangle wholly outside has a negative size by now: x 12 in a grid of width 10 leaves w
    // at -2. Zero lets callers loop over it without a test of their own.
    r.w = std::max(r.w, 0);
    r.h = std::max(r.h, 0);
    return r;
}

// The frame is snapped but not clamped to the layer, so the size shown can be larger than the
// brush that brush_grab takes from the same rectangle.
void LAYER_TILES::brush_selecting(const UI_RECT &rect) {
    TILE_RECT r = snap(rect);
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 0.4f);
    gfx_quads_draw_topleft(r.x * 32.0f, r.y * 32.0f, r.w * 32.0f, r.h * 32.0f);
    gfx_quads_end();
    char text[32];
    sys_str_format(text, sizeof(text), "%d,%d", r.w, r.h);
    gfx_text(r.x * 32.0f + 3, r.y * 32.0f + 3, editor_get()->world_zoom * 15, text, -1);
}

// Copies the tiles under the rectangle into a new layer and adds it to the brush group. Returns 1
// when a layer was added and 0 when the rectangle misses this layer.
int LAYER_TILES::brush_grab(LAYERGROUP *brush, const UI_RECT &rect) {
    TILE_RECT r = clamp_rect(snap(rect), width, height);
    if (r.w <= 0 || r.h <= 0)
        return 0;
    LAYER_TILES *grabbed = new LAYER_TILES(r.w, r.h);
    grabbed->texture = texture;
    grabbed->image = image;
    grabbed->game = game;   // drawn as its source is; a brush is never saved
    // The copy is r.w tiles wide and the source width tiles wide, so each side needs its own row
    // stride.
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++)
            grabbed->tiles[y * r.w + x] = tiles[(r.y + y) * width + r.x + x];
    brush->add_layer(grabbed);
    return 1;
}

// Stamps the brush with its top left tile at the given world position. Tiles with index 0 are
// copied like the others, so the empty parts of a brush erase what lies below them.
void LAYER_TILES::brush_draw(LAYER *brush_layer, float wx, float wy) {
    if (readonly || locked || brush_layer->type != LAYERTYPE_TILES)
        return;
    const LAYER_TILES *b = (const LAYER_TILES *)brush_layer;
    int sx = world_to_tile(wx), sy = world_to_tile(wy);
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) {
            // The start tile can lie near the limits of int, where adding x or y would overflow;
            // the sum is therefore made in 64 bits and narrowed after the bounds check.
            int64_t fx = (int64_t)sx + x, fy = (int64_t)sy + y;
            if (fx < 0 || fx >= width || fy < 0 || fy >= height)
                continue;
            tiles[(int)(fy * width + fx)] = b->tiles[y * b->width + x];
        }
}

// Mirrors the order of the tiles in each row, then toggles the flag so that the picture inside
// each tile is mirrored too. A second call restores the layer.
void LAYER_TILES::brush_flip_x() {
    for (int y = 0; y < height; y++)
        std::reverse(&tiles[y * width], &tiles[y * width] + width);
    for (int i = 0; i < tiles.size(); i++)
        tiles[i].flags ^= TILEFLAG_FLIP_X;
}

void LAYER_TILES::brush_flip_y() {
    // Rows are exchanged in pairs from the outside in. With height 5, rows 0 and 4 and rows 1 and
    // 3 change places, and row 2 stays.
    for (int y = 0; y < height / 2; y++)
        std::swap_ranges(&tiles[y * width], &tiles[y * width] + width, &tiles[(height - 1 - y) * width]);
    for (int i = 0; i < tiles.size(); i++)
        tiles[i].flags ^= TILEFLAG_FLIP_Y;
}

// Rotates by quarter turns, repeating a clockwise turn up to three times. The amount is in radians
// and is rounded to the nearest quarter.
void LAYER_TILES::brush_rotate(float amount) {
    // C++ keeps the sign in %, so 4 is added before the second %: an amount of -1.57 rounds to -1
    // and ends as 3 clockwise turns.
    int turns = ((int)lroundf(amount / (3.14159265f / 2)) % 4 + 4) % 4;
    for (int t = 0; t < turns; t++) {
        array<TILE> turned;
        turned.set_size(tiles.size());
        // Clockwise on the screen (y down): column x becomes row x, row y becomes column h-1-y.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                TILE tile = tiles[y * width + x];
                // After a quarter turn a horizontal mirror is a vertical one, so the two flip bits
                // trade places. The other flag bits are kept.
                int fx = tile.flags & TILEFLAG_FLIP_X, fy = tile.flags & TILEFLAG_FLIP_Y;
                tile.flags = (uint8_t)((tile.flags & ~(TILEFLAG_FLIP_X | TILEFLAG_FLIP_Y)) |
                                       (fx ? TILEFLAG_FLIP_Y : 0) | (fy ? TILEFLAG_FLIP_X : 0));
                // Rows of the result are height tiles long. In a 3 x 2 brush the top left tile
                // goes to 0 * 2 + 1, the top right corner of the 2 x 3 result.
                turned[x * height + (height - 1 - y)] = tile;
            }
        // Swapped after the loops, which index with the old size, and before the next turn, which
        // needs the new one.
        std::swap(width, height);
        tiles = turned;
    }
}

// Stamps the brush at evenly spaced points from the first position to the second, both included.
// The const cast is harmless to the brush because brush_draw only reads it.
void tiles_paint_line(LAYER_TILES *layer, const LAYER_TILES *brush, float x0, float y0, float x1, float y1) {
    // Steps of at most half a tile visit every tile the line crosses.
    double dx = (double)x1 - x0, dy = (double)y1 - y0;
    double length = std::sqrt(dx * dx + dy * dy);
    // A length of 100 gives 7 steps and so 8 stamps. The comparison of length with itself fails
    // for NaN, which then gives 0 steps, and the cap bounds the work for huge or infinite lengths.
    int steps = length == length ? (int)std::min(std::ceil(length / 16.0), 100000.0) : 0;
    for (int i = 0; i <= steps; i++) {
        // With no steps the factor is 1, which avoids dividing by zero and stamps once at the end
        // position.
        double a = steps ? (double)i / steps : 1.0;
        layer->brush_draw((LAYER *)brush, (float)(x0 + dx * a), (float)(y0 + dy * a));
    }
}

// Replaces the connected tiles equal to the one at x, y with the repeated pattern and returns how
// many were written, or 0 when nothing can be filled. Diagonal neighbours do not connect.
int tiles_fill(LAYER_TILES *layer, int x, int y, const LAYER_TILES *pattern) {
    int w = layer->width, h = layer->height;
    if (layer->readonly || layer->locked || x < 0 || y < 0 || x >= w || y >= h || pattern->width <= 0 ||
        pattern->height <= 0)
        return 0;
    TILE target = layer->tiles[y * w + x];
    auto same = [&target](const TILE &t) { return t.index == target.index && t.flags == target.flags; };
    std::vector<char> seen((size_t)w * h, 0);
    std::vector<int> stack{y * w + x};
    seen[y * w + x] = 1;
    std::vector<int> region;
    while (!stack.empty()) {
        int at = stack.back();
        stack.pop_back();
        region.push_back(at);
        int ax = at % w, ay = at / w;
        // Neighbours are kept as column and row so the bounds check can reject them; plain index
        // arithmetic would run from the end of one row into the next.
        const int next[4][2] = {{ax - 1, ay}, {ax + 1, ay}, {ax, ay - 1}, {ax, ay + 1}};
        for (auto &n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                continue;
            int i = n[1] * w + n[0];
            if (seen[i] || !same(layer->tiles[i]))
                continue;
            // Marked when pushed, not when popped, so a tile reached from several sides enters the
            // region once and the returned count is exact.
            seen[i] = 1;
            stack.push_back(i);
        }
    }
    // Written after the walk, so a pattern holding the target tile cannot extend the region.
    for (int at : region) {
        // The pattern starts at the clicked tile and repeats both ways. One tile to its left with
        // a pattern width of 3, -1 % 3 is -1, and adding 3 gives column 2, the last one.
        int px = ((at % w - x) % pattern->width + pattern->width) % pattern->width;
        int py = ((at / w - y) % pattern->height + pattern->height) % pattern->height;
        layer->tiles[at] = pattern->tiles[py * pattern->width + px];
    }
    return (int)region.size();
}

void LAYER_TILES::render(EDITOR *editor) {
    // Game layers (and brushes and palettes taken from them) keep the entities texture; any
    // other layer shows its image or nothing, never the texture of an image since removed.
    if (!game)
        texture = image >= 0 && image < editor->map.images.size() ? editor->map.images[image]->texture : -1;
    gfx_texture_set(texture);
    gfx_blend_normal();
    tile_layer_draw(tiles.data(), width, height, 32.0f, VEC4(1, 1, 1, 1),
                    TILERENDER_OPAQUE | TILERENDER_TRANSPARENT);
}

// Works where the two layers overlap. Making sets 1 under a tile and 0 under an empty place, so it
// also removes older collision there; clearing changes just the places where the layer has a tile.
void tiles_collision(LAYER_TILES *game, const LAYER_TILES *layer, bool make) {
    // Entities (index 2 and up) are never touched.
    int w = std::min(game->width, layer->width), h = std::min(game->height, layer->height);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            TILE &g = game->tiles[y * game->width + x];
            bool solid = layer->tiles[y * layer->width + x].index != 0;
            if (g.index >= 2)
                continue;
            if (make)
                g.index = solid ? 1 : 0;
            else if (solid)
                g.index = 0;
        }
}

// The collision buttons and the size and image properties; shared by the game layer.
static int tile_properties(EDITOR *editor, LAYER_TILES *layer, UI_RECT *toolbox, bool with_image) {
    EDITOR_MAP &map = editor->map;
    LAYER_GAME *game = map.game_layer;
    // The buttons work on the game layer through another layer of its group, so both the selection
    // and the existence of a game layer matter.
    bool in_game_group = editor->get_selected_group() == map.game_group && game && layer != game;
    UI_RECT button;
    int acted = 0;
    static int clear_id, make_id;
    ui_hsplit_bottom(toolbox, 12, toolbox, &button);
    if (editor->do_button(&clear_id, "Clear Collision", in_game_group ? 0 : -1, &button, editor_draw_button,
                          0, "Removes collision from this layer")) {
        tiles_collision(game, layer, false);
        acted = 1;
    }
    ui_hsplit_bottom(toolbox, 5, toolbox, nullptr);
    ui_hsplit_bottom(toolbox, 12, toolbox, &button);
    if (editor->do_button(&make_id, "Make Collision", in_game_group ? 0 : -1, &button, editor_draw_button, 0,
                          "Constructs collision from this layer")) {
        tiles_collision(game, layer, true);
        acted = 1;
    }

    // These values are positions in props and are compared with what do_properties returns, so
    // both lists must keep the same order. Without with_image the Image entry has a null name and
    // ends the list early.
    enum { PROP_WIDTH, PROP_HEIGHT, PROP_IMAGE };
    PROPERTY props[] = {
        {"Width", layer->width, PROPTYPE_INT_STEP, 1, 1000000000},
        {"Height", layer->height, PROPTYPE_INT_STEP, 1, 1000000000},
        {with_image ? "Image" : nullptr, layer->image, PROPTYPE_IMAGE, 0, 0},
        {nullptr, 0, 0, 0, 0},
    };
    static int ids[3];
    int value;
    int prop = editor->do_properties(toolbox, props, ids, &value);
    if (prop == PROP_WIDTH || prop == PROP_HEIGHT) {
        int w = prop == PROP_WIDTH ? value : layer->width, h = prop == PROP_HEIGHT ? value : layer->height;
        // Only sizes above 1 resize; the tile count stays what a map file can carry.
        if (value > 1 && layer->tiles_resize(w, h) != 0)
            sys_str_format(editor->message, sizeof(editor->message), "cannot resize the layer to %dx%d", w,
                           h);
    } else if (prop == PROP_IMAGE) {
        // The empty list is handled here too, because the modulo below would divide by zero. With
        // 3 images a value of 3 wraps to 0. The texture is not set there; render looks it up from
        // the index.
        if (value < 0 || map.images.size() == 0) {
            layer->image = -1;
            layer->texture = -1;
        } else {
            layer->image = value % map.images.size();
        }
    }
    if (prop >= 0 || acted)
        editor->changed();
    // Reports the collision buttons alone; a property edit reaches the editor through changed.
    return acted;
}

int LAYER_TILES::render_properties(EDITOR *editor, UI_RECT *toolbox) {
    return tile_properties(editor, this, toolbox, true);
}

int LAYER_GAME::render_properties(EDITOR *editor, UI_RECT *toolbox) {
    int acted = tile_properties(editor, this, toolbox, false);
    // Loading may have stored an image index from the file in the game layer; it is dropped here.
    image = -1;
    return acted;
}

// Resets the tiles under the rectangle and returns the number of tiles covered inside the layer,
// counting those that were already empty.
int tiles_clear(LAYER_TILES *layer, const UI_RECT &rect) {
    if (layer->readonly || layer->locked)
        return 0;
    TILE_RECT r = clamp_rect(snap(rect), layer->width, layer->height);
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++)
            layer->tiles[(r.y + y) * layer->width + r.x + x] = TILE{};
    return r.w * r.h;
}
