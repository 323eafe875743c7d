// Automapping: rules that turn painted tiles into the tiles their neighbourhood calls for.
//
// A tileset's rules sit beside its image as "mapres/NAME.rules", plain text, one rule a line:
//   NEIGHBOURS = INDEX[:WEIGHT] [INDEX[:WEIGHT] ...]
// NEIGHBOURS is 8 characters for the neighbours in reading order (up-left, up, up-right, left,
// right, down-left, down, down-right): '1' filled, '0' empty, '*' either. A tile is filled when
// its index is not 0; tiles outside the layer count as filled. Each filled tile takes the index
// of the first rule that matches; with several indices one is picked by weight (1 when not
// given) from a hash of the tile's position, so the same map always gives the same tiles.
// '#' starts a comment. Empty tiles stay empty.
// Bad input: each bad line is skipped with one warning; a file that is larger than
// AUTOMAP_MAX_FILE, holds binary bytes or is missing gives no rules at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class LAYER_TILES;

enum { AUTOMAP_MAX_FILE = 64 * 1024, AUTOMAP_MAX_RULES = 1024, AUTOMAP_MAX_VARIANTS = 16 };

struct AUTOMAP_RULE {
    uint8_t filled, empty;   // neighbour bits (bit 0 up-left .. bit 7 down-right) that must be so
    int num_variants;
    uint8_t index[AUTOMAP_MAX_VARIANTS];
    uint16_t weight[AUTOMAP_MAX_VARIANTS];
};

struct AUTOMAP {
    std::vector<AUTOMAP_RULE> rules;
};

// Parses rules text (`name` only labels the warnings). Returns the number of bad lines, or -1
// with no rules when the text is too large or binary.
int automap_parse(const char *text, size_t size, const char *name, AUTOMAP *out);
// Reads and parses "mapres/IMAGE.rules" from the data places; no rules when it is missing.
void automap_load(const char *image_name, AUTOMAP *out);
// Applies the rules to the tiles in the rectangle (tiles; cut to the layer). Returns the number
// of tiles that changed; 0 for a locked or read-only layer.
int automap_apply(const AUTOMAP *rules, LAYER_TILES *layer, int x, int y, int w, int h);
