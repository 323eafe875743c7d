// MAPIMAGES: the current map's images as textures, reloaded whenever a map is loaded.
//
// External images are files "mapres/<name>.png" of the data directory; their names come from the
// map (that is, from whoever made or sent it), so only plain file names are looked up. Embedded
// images are uploaded from the map's pixel blocks, which are released afterwards.
// Limits: as many images as the map has items; an image that cannot be had is the invalid
// texture, so missing art shows; a reference to an image that does not exist draws untextured.
// Each image's pixels are looked at once on load (MAP_IMAGE_ALPHA) and then released.
#pragma once
#include "game/client/component.h"
#include "game/client/render.h"

class MAPIMAGES : public COMPONENT {
public:
    ~MAPIMAGES() override;
    void map_loaded(DATAFILE *map) override;
    // The texture of a map image, or -1 (none) for any index outside the loaded images.
    int map_texture(int index) const;
    int count() const { return num_textures; }
    // What the image's pixels let the drawing leave out; null outside the loaded images.
    const MAP_IMAGE_ALPHA *alpha(int index) const;

private:
    void unload();
    int *textures = nullptr;
    MAP_IMAGE_ALPHA *alphas = nullptr;
    int num_textures = 0;
};
