/*
 * Collects map items in memory and writes them to a datafile in one go. The adding methods append
 * to vectors whose positions become the item ids in the file, so a returned index can be given to
 * later calls, as an image index is to a tile or quad layer. Data block numbers stay at -1 or 0
 * until write stores the blocks. A group has to be added before the first layer.
 */
#include "testkit/map_writer.h"

#include "engine/datafile.h"

// The group starts at the current end of the layer list with a count of 0, which tiles and quads
// then raise. After a first group with two layers, the next one starts at layer 2.
int TEST_MAP_WRITER::group(int parallax_x, int parallax_y, int offset_x, int offset_y) {
    MAPITEM_GROUP g = {MAPITEM_GROUP_VERSION,
                       offset_x,
                       offset_y,
                       parallax_x,
                       parallax_y,
                       (int)layers.size(),
                       0,
                       0,
                       0,
                       0,
                       0,
                       0};
    groups.push_back(g);
    return (int)groups.size() - 1;
}

// The length of `data` is not compared with w × h, so a test can write a layer whose tiles do not
// fit its size.
int TEST_MAP_WRITER::tiles(int w, int h, const std::vector<TILE> &data, int image, bool game,
                           int layer_flags) {
    LAYER l = {};
    l.tiles = test_tile_layer(w, h, game ? TILESLAYERFLAG_GAME : 0, -1, image, layer_flags);
    l.tile_data = data;
    layers.push_back(l);
    groups.back().layer_count++;
    return (int)layers.size() - 1;
}

// The tile item of this layer stays zeroed, and by its type write picks the quad branch.
int TEST_MAP_WRITER::quads(const std::vector<QUAD> &data, int image, int layer_flags) {
    LAYER l = {};
    l.quads = {{0, LAYERTYPE_QUADS, layer_flags}, MAPITEM_QUADS_VERSION, (int)data.size(), -1, image};
    l.quad_data = data;
    layers.push_back(l);
    groups.back().layer_count++;
    return (int)layers.size() - 1;
}

int TEST_MAP_WRITER::external_image(const std::string &name, int w, int h) {
    images.push_back({{MAPITEM_IMAGE_VERSION, w, h, 1, -1, -1}, name, {}});
    return (int)images.size() - 1;
}

int TEST_MAP_WRITER::embedded_image(int w, int h, const std::vector<unsigned char> &rgba) {
    images.push_back({{MAPITEM_IMAGE_VERSION, w, h, 0, -1, -1}, "embedded", rgba});
    return (int)images.size() - 1;
}

int TEST_MAP_WRITER::envelope(int channels, const std::vector<ENVPOINT> &envelope_points) {
    // The start index has to be read before the points are appended. With three points stored
    // already, an envelope of two starts at 3 and the total becomes five.
    envelopes.push_back(
        {MAPITEM_ENVELOPE_VERSION, channels, (int)points.size(), (int)envelope_points.size(), -1});
    points.insert(points.end(), envelope_points.begin(), envelope_points.end());
    return (int)envelopes.size() - 1;
}

int TEST_MAP_WRITER::write(const std::string &path) const {
    DATAFILE_WRITER *df = datafile_writer_create(path.c_str());
    if (!df)
        return -1;
    MAPITEM_VERSION version = {MAPITEM_VERSION_CURRENT};
    datafile_add_item(df, MAPITEMTYPE_VERSION, 0, sizeof(version), &version);
    for (size_t i = 0; i < images.size(); i++) {
        // Filled in on a copy: the block numbers belong to this one file, and the writer itself
        // stays unchanged for another write.
        MAPITEM_IMAGE item = images[i].item;
        item.image_name = datafile_add_data(df, (int)images[i].name.size() + 1, images[i].name.c_str());
        if (!item.external)
            item.image_data = datafile_add_data(df, (int)images[i].pixels.size(), images[i].pixels.data());
        datafile_add_item(df, MAPITEMTYPE_IMAGE, (int)i, sizeof(item), &item);
    }
    for (size_t i = 0; i < envelopes.size(); i++)
        datafile_add_item(df, MAPITEMTYPE_ENVELOPE, (int)i, sizeof(envelopes[i]), &envelopes[i]);
    for (size_t i = 0; i < groups.size(); i++)
        datafile_add_item(df, MAPITEMTYPE_GROUP, (int)i, sizeof(groups[i]), &groups[i]);
    for (size_t i = 0; i < layers.size(); i++) {
        LAYER l = layers[i];
        if (l.tiles.layer.type == LAYERTYPE_TILES) {
            l.tiles.tiles_data =
                datafile_add_data(df, (int)(l.tile_data.size() * sizeof(TILE)), l.tile_data.data());
            datafile_add_item(df, MAPITEMTYPE_LAYER, (int)i, sizeof(l.tiles), &l.tiles);
        } else {
            l.quads.data =
                datafile_add_data(df, (int)(l.quad_data.size() * sizeof(QUAD)), l.quad_data.data());
            datafile_add_item(df, MAPITEMTYPE_LAYER, (int)i, sizeof(l.quads), &l.quads);
        }
    }
    // All envelopes share this one item of points; without points it is left out.
    if (!points.empty())
        datafile_add_item(df, MAPITEMTYPE_ENVPOINTS, 0, (int)(points.size() * sizeof(ENVPOINT)),
                          points.data());
    return datafile_finish(df);
}

MAPITEM_LAYER_TILEMAP test_tile_layer(int w, int h, int flags, int tiles_data, int image, int layer_flags) {
    return {{0, LAYERTYPE_TILES, layer_flags},
            MAPITEM_TILEMAP_VERSION,
            w,
            h,
            flags,
            {255, 255, 255, 255},
            -1,
            0,
            image,
            tiles_data};
}

// Corners run row by row, in the same order as the texture coordinates. Positions are scaled by
// 1024: size 32 at cx 100 puts the left edge at 84 × 1024 = 86016. Half the size is rounded down,
// so size 5 gives a quad 4 units wide.
QUAD test_quad(int cx, int cy, int size, MAP_COLOR color) {
    QUAD q = {};
    int h = size / 2;
    int corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
    for (int i = 0; i < 4; i++) {
        q.points[i] = {(cx + corners[i][0]) * 1024, (cy + corners[i][1]) * 1024};
        q.colors[i] = color;
    }
    // The fifth point is the centre, not a corner.
    q.points[4] = {cx * 1024, cy * 1024};
    q.texcoords[1] = {1024, 0};
    q.texcoords[2] = {0, 1024};
    q.texcoords[3] = {1024, 1024};
    q.pos_env = q.color_env = -1;
    return q;
}
