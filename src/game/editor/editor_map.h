// The editor's map model: groups of layers plus the images and envelopes they refer to.
//
// Everything the editor edits lives in one EDITOR_MAP. Layers are classes so the tools can ask
// any layer to grab, paint, flip, rotate and draw itself; the map file holds what they store
// (mapitems.h), and map_io.h moves a map between the two. Image pixels are immutable shared
// buffers: replacing an image swaps the buffer, so the undo history can keep old ones cheaply.
// Limits: tile layers hold at most EDITOR_MAX_TILES tiles (what one data block of the map file
// can carry); images are RGBA, 1..MAPITEMS_MAX_IMAGE_SIDE a side; envelopes 1..4 channels.
#pragma once
#include <memory>
#include <vector>

#include "game/editor/array.h"
#include "game/mapitems.h"

struct UI_RECT;
class LAYERGROUP;
class EDITOR;

enum {
    EDITOR_MAX_TILES = (64 << 20) / 4,   // DATAFILE_MAX_DATA_SIZE bytes of TILE
    EDITOR_MAX_NAME = 128,
    ENVELOPE_MAX_NAME = 32,
    EDITOR_LAYER_NAME = 32,
    LAYERFLAG_DETAIL = 1,
};

typedef std::shared_ptr<const std::vector<unsigned char>> IMAGE_PIXELS;

class EDITOR_IMAGE {
public:
    int width = 0;
    int height = 0;
    int format = 1;        // IMG_RGBA: every image the editor holds
    IMAGE_PIXELS pixels;   // null for an external image whose file is missing
    int texture = -1;
    bool external = false;
    char name[EDITOR_MAX_NAME] = {};
    unsigned char tile_flags[256] = {};

    EDITOR_IMAGE() = default;
    EDITOR_IMAGE(const EDITOR_IMAGE &) = delete;
    EDITOR_IMAGE &operator=(const EDITOR_IMAGE &) = delete;
    ~EDITOR_IMAGE();
    // Recomputes tile_flags: bit 2 for every tile of the 16 × 16 grid whose pixels all have
    // alpha >= 250; none for images without pixels or without square, non-empty tiles.
    void analyse_tile_flags();
    // Uploads the pixels (releasing an older texture); a no-op without graphics.
    void upload_texture();
};

class ENVELOPE {
public:
    int channels;
    array<ENVPOINT> points;
    char name[ENVELOPE_MAX_NAME] = {};
    float bottom = 0;
    float top = 0;

    explicit ENVELOPE(int channels);
    float end_time() const;   // seconds; 0 without points
    void find_top_bottom(int channel_mask);
    int eval(float time, float result[4]) const;   // returns the channel count
    // Appends a linear point, keeps the points in time order and recomputes top and bottom.
    void add_point(int time, int v0, int v1, int v2, int v3);
    int channel_count() const { return channels < 1 ? 1 : channels > 4 ? 4 : channels; }
};

typedef void (*INDEX_MODIFY_FUNC)(int *index);

class LAYER {
public:
    int type = LAYERTYPE_INVALID;
    const char *type_name = "(invalid)";
    int flags = 0;
    bool readonly = false;
    bool visible = true;
    bool locked = false;                 // shown, but refuses edits and selection
    char name[EDITOR_LAYER_NAME] = {};   // the editor's own; the map file has no room for it

    virtual ~LAYER() = default;
    virtual LAYER *clone() const = 0;

    // Editing (layer_tiles.cpp, layer_quads.cpp); rectangles and points in world units.
    virtual void brush_selecting(const UI_RECT &rect) {}
    virtual int brush_grab(LAYERGROUP *brush, const UI_RECT &rect) { return 0; }
    virtual void brush_draw(LAYER *brush, float x, float y) {}
    virtual void brush_place(LAYER *brush, float x, float y) {}
    virtual void brush_flip_x() {}
    virtual void brush_flip_y() {}
    virtual void brush_rotate(float amount) {}
    virtual void render(EDITOR *editor) {}
    virtual int render_properties(EDITOR *editor, UI_RECT *toolbox) { return 0; }
    virtual void modify_image_index(INDEX_MODIFY_FUNC func) {}
    virtual void modify_envelope_index(INDEX_MODIFY_FUNC func) {}
    virtual void get_size(float *width, float *height) const {
        *width = 0;
        *height = 0;
    }
};

class LAYER_TILES : public LAYER {
public:
    int texture = -1;
    bool game = false;
    int image = -1;
    int width = 0;
    int height = 0;
    array<TILE> tiles;

    // Zeroed tiles; sizes must lie in 1..EDITOR_MAX_TILES (tiles_size_ok).
    LAYER_TILES(int width, int height);
    LAYER *clone() const override;

    // 0, or -1 with the old tiles kept when the size is out of range or memory runs out.
    int tiles_resize(int new_width, int new_height);
    void tiles_make_palette();
    // Keeps bits 0-1 of every tile's flags and ORs in the image's opaque flag.
    void prepare_flags_for_save(const EDITOR_IMAGE *image);

    void brush_selecting(const UI_RECT &rect) override;
    int brush_grab(LAYERGROUP *brush, const UI_RECT &rect) override;
    void brush_draw(LAYER *brush, float x, float y) override;
    void brush_flip_x() override;
    void brush_flip_y() override;
    // Turns by the nearest number of quarter turns (clockwise for positive amounts). A tile's
    // picture cannot turn by 90 degrees in the map format, so its flip bits follow the axes.
    void brush_rotate(float amount) override;
    void render(EDITOR *editor) override;
    int render_properties(EDITOR *editor, UI_RECT *toolbox) override;
    void modify_image_index(INDEX_MODIFY_FUNC func) override { func(&image); }
    void get_size(float *w, float *h) const override {
        *w = width * 32.0f;
        *h = height * 32.0f;
    }
};

int tiles_size_ok(int64_t width, int64_t height);
// Paints `brush` at every tile along the line from (x0, y0) to (x1, y1) (world units), so a
// fast stroke leaves no gaps.
void tiles_paint_line(LAYER_TILES *layer, const LAYER_TILES *brush, float x0, float y0, float x1, float y1);
// Fills the 4-neighbour region of tiles equal to the one at tile (x, y) with `pattern` repeated,
// its top-left on (x, y). Returns the number of tiles written; 0 for a locked layer.
int tiles_fill(LAYER_TILES *layer, int x, int y, const LAYER_TILES *pattern);
// Empties the tiles under a world rectangle (snapped as a grab is); the number cleared.
int tiles_clear(LAYER_TILES *layer, const UI_RECT &rect);

class LAYER_GAME : public LAYER_TILES {
public:
    LAYER_GAME(int width, int height);
    LAYER *clone() const override;
    int render_properties(EDITOR *editor, UI_RECT *toolbox) override;
};

class LAYER_QUADS : public LAYER {
public:
    int image = -1;
    array<QUAD> quads;

    LAYER_QUADS();
    LAYER *clone() const override;
    QUAD *new_quad();
    // Removes the quads whose pivot lies strictly inside the rectangle, as a grab takes them.
    int remove_in(const UI_RECT &rect);

    void brush_selecting(const UI_RECT &rect) override;
    int brush_grab(LAYERGROUP *brush, const UI_RECT &rect) override;
    void brush_place(LAYER *brush, float x, float y) override;
    void brush_rotate(float amount) override;
    void render(EDITOR *editor) override;
    int render_properties(EDITOR *editor, UI_RECT *toolbox) override;
    void modify_image_index(INDEX_MODIFY_FUNC func) override { func(&image); }
    void modify_envelope_index(INDEX_MODIFY_FUNC func) override;
    void get_size(float *w, float *h) const override;
};

class LAYERGROUP {
public:
    array<LAYER *> layers;
    int offset_x = 0;
    int offset_y = 0;
    int parallax_x = 100;
    int parallax_y = 100;
    int use_clipping = 0;
    int clip_x = 0;
    int clip_y = 0;
    int clip_w = 0;
    int clip_h = 0;
    char name[32] = {};
    bool visible = true;
    bool game_group = false;

    LAYERGROUP() = default;
    LAYERGROUP(const LAYERGROUP &) = delete;
    LAYERGROUP &operator=(const LAYERGROUP &) = delete;
    ~LAYERGROUP() { layers.delete_all(); }

    int add_layer(LAYER *layer) { return layers.add(layer); }
    void delete_layer(int index);
    int swap_layers(int a, int b);
    void get_size(float *width, float *height) const;
    bool is_empty() const { return layers.size() == 0; }
    void clear() { layers.delete_all(); }
};

class EDITOR_MAP {
public:
    array<LAYERGROUP *> groups;
    array<EDITOR_IMAGE *> images;
    array<ENVELOPE *> envelopes;
    LAYER_GAME *game_layer = nullptr;
    LAYERGROUP *game_group = nullptr;
    int entities_texture = -1;   // given to game layers when they are created

    EDITOR_MAP() = default;
    EDITOR_MAP(const EDITOR_MAP &) = delete;
    EDITOR_MAP &operator=(const EDITOR_MAP &) = delete;
    ~EDITOR_MAP() { clean(); }

    void clean();
    void create_default();
    LAYERGROUP *new_group();
    ENVELOPE *new_envelope(int channels);
    void modify_image_index(INDEX_MODIFY_FUNC func);
    void modify_envelope_index(INDEX_MODIFY_FUNC func);
    // Exchanges everything with `other` (used to swap in a map parsed on the side).
    void swap(EDITOR_MAP &other);
    // Removes image `index` and fixes every layer's reference (removed -> -1, later ones -1).
    void remove_image(int index);
    // Moves `other`'s images, envelopes and groups (all but its game group) to the end of this
    // map, shifting their references; `other` is left empty. 0, or -1 when the counts would
    // not fit.
    int append(EDITOR_MAP &other);
    void delete_group(int index);
    // Everything of `other` copied into this empty map, without textures (image pixels are
    // shared): what a save works on off the main thread.
    void copy_from(const EDITOR_MAP &other);
};

// Graphics are optional so the model runs in tools and tests: without them no texture is
// uploaded or released.
void editor_map_set_graphics(int enabled);

// The part of a path after the last "/" or "\" up to its last "." (the whole part when it has
// no "." after its first character).
void editor_base_name(const char *path, char *out, int size);
// A decoded PNG as RGBA pixels: RGB images gain an opaque alpha. Null when it does not decode.
IMAGE_PIXELS editor_decode_png(const char *filename, int *width, int *height);
