// MAPIMAGES: the current map's images as textures, reloaded whenever a map is loaded.
//
// External images are files "mapres/<name>.png" of the data directory; their names come from the
// map (that is, from whoever made or sent it), so only plain file names are looked up. Embedded
// images are uploaded from the map's pixel blocks, which are released afterwards.
// Limits: as many images as the map has items; an image that cannot be had is the invalid
// texture, so missing art shows; a reference to an image that does not exist draws untextured.
#pragma once
#include "game/client/component.h"

class MAPIMAGES : public COMPONENT {
public:
    ~MAPIMAGES() override;
    void map_loaded(DATAFILE *map) override;
    // The texture of a map image, or -1 (none) for any index outside the loaded images.
    int map_texture(int index) const;
    int count() const { return num_textures; }

private:
    void unload();
    int *textures = nullptr;
    int num_textures = 0;
};
