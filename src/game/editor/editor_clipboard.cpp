// Copy, cut and paste between layers, and automapping tile layers from their tileset's rules.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/client/input.h"
#include "game/editor/editor.h"

// ---- clipboard ----

int EDITOR::copy_selection(bool cut) {
    // A dragged rectangle outranks a selected quad, and the grab goes into a local group first.
    // Every early return therefore leaves the clipboard and the map as they were.
    LAYER *layer = get_selected_layer();
    if (!layer || (layer->type != LAYERTYPE_TILES && layer->type != LAYERTYPE_QUADS)) {
        sys_str_copy(message, "Select a tile or quad layer to copy from", sizeof(message));
        return -1;
    }
    UI_RECT rect = selection;
    QUAD *quad = get_selected_quad();
    if (!has_selection && quad) {
        // One selected quad: a rectangle just around its pivot takes it alone.
        float px = fixed_to_float(quad->points[4].x), py = fixed_to_float(quad->points[4].y);
        // A pivot at (100, 40) gives the rectangle from (99.5, 39.5) to (100.5, 40.5).
        rect = UI_RECT{px - 0.5f, py - 0.5f, 1, 1};
    } else if (!has_selection) {
        sys_str_copy(message, "Nothing selected: drag a rectangle with the brush tool first",
                     sizeof(message));
        return -1;
    }
    LAYERGROUP grabbed;
    if (!layer->brush_grab(&grabbed, rect)) {
        sys_str_copy(message, "The selection holds nothing of this layer", sizeof(message));
        return -1;
    }
    // A locked layer turns a cut into a plain copy instead of failing; refused is kept only to
    // choose the message.
    bool refused = cut && layer->locked;
    cut = cut && !refused;
    // With no selection only the quad path gets this far, so this picks out the one-unit rectangle
    // built above.
    if (rect.w == 1 && !has_selection) {
        // The single quad's pivot is the clipboard's origin, so a paste puts it on the mouse.
        LAYER_QUADS *q = (LAYER_QUADS *)grabbed.layers[0];
        for (int i = 0; i < q->quads.size(); i++)
            for (MAP_POINT &p : q->quads[i].points) {
                // Subtracting can only run off the low end, so the sum is widened to 64 bits and
                // clamped at INT32_MIN; a plain int would overflow there.
                p.x = (int)std::max<int64_t>(INT32_MIN, (int64_t)p.x - 512);   // half a unit
                p.y = (int)std::max<int64_t>(INT32_MIN, (int64_t)p.y - 512);
            }
    }
    clipboard.clear();
    clipboard.add_layer(grabbed.layers[0]);
    // Emptying the list stops two groups from owning the same layer when grabbed goes out of
    // scope.
    grabbed.layers.clear();   // the clipboard owns it now
    if (cut) {
        if (layer->type == LAYERTYPE_TILES)
            tiles_clear((LAYER_TILES *)layer, rect);
        else
            ((LAYER_QUADS *)layer)->remove_in(rect);
        // Removing quads shifts the indices behind them, so an old index could name another quad.
        selected_quad = -1;
        changed();
    }
    sys_str_copy(message,
                 refused ? "The layer is locked: copied, but not cut"
                 : cut   ? "Cut to the clipboard"
                         : "Copied to the clipboard",
                 sizeof(message));
    return 0;
}

int EDITOR::paste(float wx, float wy) {
    LAYER *layer = get_selected_layer();
    // This must come before layers[0] is read, which needs at least one layer.
    if (clipboard.is_empty()) {
        sys_str_copy(message, "The clipboard is empty: copy (Ctrl+C) a selection first", sizeof(message));
        return -1;
    }
    LAYER *from = clipboard.layers[0];
    if (!layer || layer->type != from->type) {
        sys_str_copy(message,
                     from->type == LAYERTYPE_TILES ? "Tiles paste only into a tile layer"
                                                   : "Quads paste only into a quad layer",
                     sizeof(message));
        return -1;
    }
    if (layer->locked) {
        sys_str_copy(message, "This layer is locked: unlock it with L to paste into it", sizeof(message));
        return -1;
    }
    // Tiles land on the tile under the point and are cut at the layer's edges.
    if (from->type == LAYERTYPE_TILES) {
        layer->brush_draw(from, wx, wy);
        LAYER_TILES *b = (LAYER_TILES *)from;
        // Rounding must go down, not towards zero: wx = -10 is tile -1, while a bare cast would
        // give tile 0. The automapped tiles join the paste's undo step because changed() follows.
        automap_painted((LAYER_TILES *)layer, (int)floorf(wx / 32), (int)floorf(wy / 32), b->width,
                        b->height);
    } else {
        layer->brush_place(from, wx, wy);
    }
    sys_str_copy(message, "Pasted", sizeof(message));
    changed();
    return 0;
}

// ---- automapping ----

const AUTOMAP *EDITOR::rules_for(const LAYER_TILES *layer, bool reload) {
    // A null return means the layer has no image to look rules up by.
    if (layer->game || layer->image < 0 || layer->image >= map.images.size())
        return nullptr;
    const char *name = map.images[layer->image]->name;
    auto found = automap_rules.find(name);
    if (found == automap_rules.end() || reload) {
        // The entry is made even if the file yields no rules, so later strokes find it and do not
        // read the file again. Adding other images leaves the returned pointer valid, as std::map
        // does not move its elements.
        AUTOMAP &rules = automap_rules[name];
        automap_load(name, &rules);
        return &rules;
    }
    return &found->second;
}

int EDITOR::auto_map_selected() {
    LAYER_TILES *layer = (LAYER_TILES *)get_selected_layer_type(LAYERTYPE_TILES);
    if (!layer || layer->game) {
        sys_str_copy(message, "Auto map works on a tile layer with a tileset image", sizeof(message));
        return -1;
    }
    if (layer->locked) {
        sys_str_copy(message, "This layer is locked: unlock it with L to auto map it", sizeof(message));
        return -1;
    }
    // Reading the file again picks up edits to the rules while the editor runs, and refreshes the
    // entry live automapping uses.
    const AUTOMAP *rules = rules_for(layer, true);
    if (!rules || rules->rules.empty()) {
        sys_str_format(message, sizeof(message),
                       "No automapping for this image (no rules in mapres/%s.rules)",
                       layer->image >= 0 ? map.images[layer->image]->name : "");
        return -1;
    }
    int n = automap_apply(rules, layer, 0, 0, layer->width, layer->height);
    sys_str_format(message, sizeof(message), "Auto mapped: %d tiles changed", n);
    // When no tile changed, no undo step is asked for.
    if (n)
        changed();
    return 0;
}

// Does not call changed() itself; the caller has to, as paste does.
void EDITOR::automap_painted(LAYER_TILES *layer, int x, int y, int w, int h) {
    if (!automap_live)
        return;
    // Uses the rules already read, since this can run for every stroke. Painting 3 by 2 tiles at
    // (5, 5) maps 5 by 4 tiles from (4, 4).
    const AUTOMAP *rules = rules_for(layer, false);
    // A tile's neighbours change with it: one tile more on every side.
    if (rules)
        automap_apply(rules, layer, x - 1, y - 1, w + 2, h + 2);
}
