// Skins and looks: the pib images of the "skins" folder, each with a colourable variant, and the
// look every client slot is drawn with (its skin, its custom colours or its team's).
//
// The colourable variant is the skin in grey whose body's dominant tone is moved to 192, so a
// colour multiplied over it comes out at the same lightness whatever the skin's own colour was.
// Skin files are shared between players, so every image is checked before its pixels are
// addressed: any PNG format, any size up to SKIN_MAX_SIDE, black or transparent bodies.
// Limits: at most 256 skins, loaded once and never unloaded; there is always at least one (a
// grey "default" is made when the folder gives none). Main thread only.
#pragma once
#include "game/client/component.h"
#include "game/vmath.h"

struct CLIENT_SLOT;
struct IMAGE_INFO;

enum {
    SKINS_MAX = 256,
    SKIN_NAME_SIZE = 32,
    SKIN_BODY_SIDE = 96,    // the body cells of the 8 × 4 grid, top left
    SKIN_MIN_SIDE = 96,     // smaller images cannot hold a body
    SKIN_MAX_SIDE = 2048,   // refused before anything is decoded
};

// Team colours, packed.
enum { TEAM_COLOR_RED = 65387, TEAM_COLOR_BLUE = 10223467 };

struct LOADED_SKIN {
    int plain_texture;           // the image as decoded
    int tint_texture;            // grey, body re-levelled: for custom and team colours
    char name[SKIN_NAME_SIZE];   // file name without ".png"
    float body_tone[3];          // the body's average colour, of length 1
};

// The skin table as a component: it has no operations, its functions are called directly.
class SKINS : public COMPONENT {};

// (Re)loads every skin of the "skins" folder in every storage location.
void skin_table_load();
void skin_table_prefetch();   // names the files skin_table_load will decode
int skin_table_size();        // at least 1 once loaded
// The skin at index modulo the count (the fallback skin for an empty table).
const LOADED_SKIN *skin_table_entry(int index);
int skin_table_lookup(const char *name);   // exact name, or -1

// The colourable variant of decoded skin pixels, into `rgba` (width × height × 4 bytes), and the
// body's tone. -1 when the image cannot be a skin (too small, too large, unknown format).
int skin_make_tint(const IMAGE_INFO *image, unsigned char *rgba, float body_tone[3]);

// Packed hue/saturation/lightness to RGBA; the lightness byte spans 0.5 to 1.
VEC4 packed_to_rgba(int packed);
// The standard conversion, every argument 0..1.
VEC4 hsl_to_rgba(float h, float s, float l, float a);

// The slot's own look from its client info (name, skin and colours already copied in).
void slot_apply_client_info(CLIENT_SLOT *slot);
// The look drawn: the own look, or the team's colours on the colourable skin in a team game.
void slot_refresh_look(CLIENT_SLOT *slot);

// Colour cycling, once per processed snapshot: with cl_hueloop_color on, every
// cl_hueloop_color_speed / 10 ticks the hue moves one step and the new colour goes to the server.
void hue_cycle_step();
int hue_cycle_hue();   // the hue counter, 0..255
