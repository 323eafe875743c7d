// Render primitives every in-game drawing stands on: sprites cut from grid atlases, rounded
// rectangles, keyframe poses of a pib's parts, the pib itself, map envelopes, and the tile and
// quad layers of a map with the view each group sees.
//
// All of them sit on the quad batches of graphics.h; the content table (content.h) is static
// data, never copied. A pib is one texture bind and one batch; a map layer one batch per pass.
// Values from maps are taken as they come and made harmless here: an envelope with equal or
// zero times stands still instead of giving NaN, rotations and tile ranges saturate.
// Limits: sprite numbers outside the table are ignored; envelopes carry at most 4 channels; a
// layer with its border extended visits at most 2048 tiles per axis.
#pragma once
#include <vector>
#include "game/client/content.h"
#include "game/vmath.h"

struct PIB_LOOK;
struct ENVPOINT;
struct UI_RECT;

// Sprite numbers, in the content table's order (atlas_pick_number).
enum {
    SPRITE_PART_SLICE,
    SPRITE_PART_BALL,
    SPRITE_PART_SPLAT01,
    SPRITE_PART_SPLAT02,
    SPRITE_PART_SPLAT03,
    SPRITE_PART_SMOKE,
    SPRITE_PART_SHELL,
    SPRITE_PART_EXPL01,
    SPRITE_PART_AIRJUMP,
    SPRITE_HEALTH_FULL,
    SPRITE_HEALTH_EMPTY,
    SPRITE_ARMOR_FULL,
    SPRITE_ARMOR_EMPTY,
    SPRITE_STAR1,
    SPRITE_STAR2,
    SPRITE_STAR3,
    SPRITE_PART1,
    SPRITE_PART2,
    SPRITE_PART3,
    SPRITE_PART4,
    SPRITE_PART5,
    SPRITE_PART6,
    SPRITE_PART7,
    SPRITE_PART8,
    SPRITE_PART9,
    SPRITE_WEAPON_GUN_BODY,
    SPRITE_WEAPON_GUN_CURSOR,
    SPRITE_WEAPON_GUN_PROJ,
    SPRITE_WEAPON_GUN_MUZZLE1,
    SPRITE_WEAPON_GUN_MUZZLE2,
    SPRITE_WEAPON_GUN_MUZZLE3,
    SPRITE_WEAPON_SHOTGUN_BODY,
    SPRITE_WEAPON_SHOTGUN_CURSOR,
    SPRITE_WEAPON_SHOTGUN_PROJ,
    SPRITE_WEAPON_SHOTGUN_MUZZLE1,
    SPRITE_WEAPON_SHOTGUN_MUZZLE2,
    SPRITE_WEAPON_SHOTGUN_MUZZLE3,
    SPRITE_WEAPON_GRENADE_BODY,
    SPRITE_WEAPON_GRENADE_CURSOR,
    SPRITE_WEAPON_GRENADE_PROJ,
    SPRITE_WEAPON_HAMMER_BODY,
    SPRITE_WEAPON_HAMMER_CURSOR,
    SPRITE_WEAPON_HAMMER_PROJ,
    SPRITE_WEAPON_NINJA_BODY,
    SPRITE_WEAPON_NINJA_CURSOR,
    SPRITE_WEAPON_NINJA_PROJ,
    SPRITE_WEAPON_RIFLE_BODY,
    SPRITE_WEAPON_RIFLE_CURSOR,
    SPRITE_WEAPON_RIFLE_PROJ,
    SPRITE_HOOK_CHAIN,
    SPRITE_HOOK_HEAD,
    SPRITE_WEAPON_NINJA_MUZZLE1,
    SPRITE_WEAPON_NINJA_MUZZLE2,
    SPRITE_WEAPON_NINJA_MUZZLE3,
    SPRITE_PICKUP_HEALTH,
    SPRITE_PICKUP_ARMOR,
    SPRITE_PICKUP_WEAPON,
    SPRITE_PICKUP_NINJA,
    SPRITE_FLAG_BLUE,
    SPRITE_FLAG_RED,
    SPRITE_PIB_BODY,
    SPRITE_PIB_BODY_OUTLINE,
    SPRITE_PIB_FOOT,
    SPRITE_PIB_FOOT_OUTLINE,
    SPRITE_PIB_HAND,
    SPRITE_PIB_HAND_OUTLINE,
    SPRITE_PIB_EYE_NORMAL,
    SPRITE_PIB_EYE_ANGRY,
    SPRITE_PIB_EYE_PAIN,
    SPRITE_PIB_EYE_HAPPY,
    SPRITE_PIB_EYE_DEAD,
    SPRITE_PIB_EYE_SURPRISE,
    SPRITE_OOP,
    SPRITE_EXCLAMATION,
    SPRITE_HEARTS,
    SPRITE_DROP,
    SPRITE_DOTDOT,
    SPRITE_MUSIC1,
    SPRITE_MUSIC2,
    SPRITE_GHOST,
    SPRITE_SUSHI,
    SPRITE_SPLATPIB,
    SPRITE_DEVILPIB,
    SPRITE_ZOMG,
    SPRITE_ZZZ,
    SPRITE_BLANK1,
    SPRITE_DEADPIB,
    SPRITE_BLANK2,
    SPRITE_BROWSE_LOCK,
    SPRITE_BROWSE_HEART,
    SPRITE_BROWSE_UNPURE,
};
static_assert(SPRITE_BROWSE_UNPURE + 1 == NUM_CONTENT_SPRITES, "one sprite number per sprite");

enum { ANIM_BASE, ANIM_IDLE, ANIM_INAIR, ANIM_WALK, ANIM_HAMMER_SWING, ANIM_NINJA_SWING };
enum {
    IMAGE_NULL,
    IMAGE_GAME,
    IMAGE_PARTICLES,
    IMAGE_CURSOR,
    IMAGE_BANNER,
    IMAGE_EMOTICONS,
    IMAGE_BROWSEICONS,
    IMAGE_CONSOLE_BG,
    IMAGE_CONSOLE_BAR,
};
enum { CURVE_STEP, CURVE_LINEAR, CURVE_SLOW, CURVE_FAST, CURVE_SMOOTH };

// Content loading for start-up: the texture of one content image (the "null" image stays -1),
// and the sounds of one sound set. Both fill the ids into the table.
void content_load_image(CONTENT_IMAGE *image);
void content_load_sound_set(CONTENT_SOUND_SET *set);
// Binds a content image's texture (IMAGE_*).
void content_texture_set(int image);

enum { SPRITE_FLAG_FLIP_Y = 1, SPRITE_FLAG_FLIP_X = 2 };
enum { CORNER_TL = 1, CORNER_TR = 2, CORNER_BL = 4, CORNER_BR = 8, CORNER_ALL = 15 };
enum { CORNER_T = 3, CORNER_B = 12, CORNER_L = 5, CORNER_R = 10 };

// The width and height of the last picked sprite over its diagonal.
extern float atlas_w_factor, atlas_h_factor;

void atlas_pick(const CONTENT_SPRITE *sprite, int flags = 0, int sx = 0, int sy = 0);
void atlas_pick_number(int sprite, int flags = 0, int sx = 0, int sy = 0);   // ignores -1, 91...
void atlas_draw(float x, float y, float size);

// Inside an open quad batch.
void rounded_rect_quads(float x, float y, float w, float h, float r, int corners);
void rounded_rect_quads_all(float x, float y, float w, float h, float r);
// Untextured, in its own batch; the radius is rounding × the UI scale.
void rounded_rect_fill(const UI_RECT *rect, VEC4 color, int corners, float rounding);

struct ANIM_POSE {
    ANIM_KEY body, foot_back, foot_front, held;
};

void pose_sample(const CONTENT_ANIMATION *anim, float time, ANIM_POSE *pose);
void pose_blend(ANIM_POSE *pose, const CONTENT_ANIMATION *anim, float time, float amount);
const ANIM_POSE *pose_standing();

void draw_pib(const ANIM_POSE *pose, const PIB_LOOK *look, int emote, VEC2 dir, VEC2 pos);

// Points hold times in ms and values in fixed point (10 fractional bits); time in seconds.
void envelope_sample(const ENVPOINT *points, int count, int channels, float time, float result[4]);

// ---- map drawing, shared by the game's map layers and the editor ----

// The world rectangle a group sees: about 1.15 million square units whatever the aspect,
// capped at 1500 × 1050, times zoom. out = left, top, right, bottom.
void map_view_rect(float center_x, float center_y, float parallax_x, float parallax_y, float offset_x,
                   float offset_y, float aspect, float zoom, float out[4]);
struct MAPITEM_GROUP;
// Maps the screen to the group's view of `center` (zoom 1, the window's aspect).
void map_screen_for_group(VEC2 center, const MAPITEM_GROUP *group);

// What a map image's pixels let the drawing leave out or draw unblended, decided from the pixels
// alone (a map's own flags are not trusted): the tiles of its 16 × 16 grid whose every alpha is 1,
// and its rows as runs that are wholly transparent, wholly opaque or neither.
enum { MAP_ROWS_EMPTY = 0, MAP_ROWS_MIXED = 1, MAP_ROWS_OPAQUE = 2, MAP_ALPHA_MAX_RUNS = 16 };
struct MAP_ROW_RUN {
    int first, end;   // rows [first, end)
    int kind;         // MAP_ROWS_*
};
struct MAP_IMAGE_ALPHA {
    int width, height;   // 0 when nothing is known: every tile and row is drawn blended
    unsigned char opaque_tiles[256];
    int num_runs;   // runs past the last one that fits are one mixed run
    MAP_ROW_RUN runs[MAP_ALPHA_MAX_RUNS];
};
// `data`: width × height pixels of IMG_RGB or IMG_RGBA (see image.h).
void map_image_alpha_analyse(MAP_IMAGE_ALPHA *out, int width, int height, int format, const void *data);

enum { TILERENDER_OPAQUE = 1, TILERENDER_TRANSPARENT = 2, TILERENDER_EXTEND = 4 };
// QUADRENDER_OPAQUE: the bound texture is opaque (gfx_texture_opaque); the quads that are opaque
// too then draw with gfx_blend_opaque and the rest with gfx_blend_normal, still in their order,
// and blending is left normal.
enum { QUADRENDER_FAINT = 1, QUADRENDER_NORMAL = 2, QUADRENDER_OPAQUE = 4 };
struct TILE;
struct QUAD;
// Inside the current screen mapping, one batch; only the visible tiles are visited, empty runs
// are jumped. The caller sets texture and blending. w × h tiles must be readable. With `alpha`,
// a tile is opaque when its image says so, whatever its own flag; without, its flag decides.
void tile_layer_draw(const TILE *tiles, int w, int h, float scale, VEC4 color, int flags,
                     const MAP_IMAGE_ALPHA *alpha = nullptr);
// The window as cells of MAP_HIDDEN_CELL pixels (from its top left), each marked when opaque
// tiles drawn later overwrite all of it: what is drawn before them can leave those cells out.
// A cell counts only when the tiles cover it with a pixel to spare, so rounding on the way to
// the rasteriser cannot open a seam.
enum { MAP_HIDDEN_CELL = 64, MAP_HIDDEN_MAX_RECTS = 64 };
struct MAP_HIDDEN {
    int cols = 0, rows = 0;
    std::vector<unsigned char> hidden;   // cols × rows
    bool any = false;
};
void map_hidden_reset(MAP_HIDDEN *m, int window_w, int window_h);
// Marks the cells the layer's opaque tiles (as tile_layer_draw with TILERENDER_OPAQUE and
// TILERENDER_EXTEND draws them in the current screen mapping) cover.
void map_hidden_add_tiles(MAP_HIDDEN *m, const TILE *tiles, int w, int h, float scale,
                          const MAP_IMAGE_ALPHA *alpha);
// The cells not marked as window rectangles (x, y, w, h from the top left) that together cover
// them, each row of cells in runs and equal runs of neighbouring rows merged; -1 when they take
// more than `max` (then draw whole).
int map_hidden_visible_rects(const MAP_HIDDEN *m, int window_w, int window_h, int (*out)[4], int max);
// time_offset in seconds; result as envelope_sample's.
typedef void (*ENVELOPE_EVAL)(float time_offset, int env, float result[4], void *user);
// With `alpha` (the bound texture's image) and QUADRENDER_NORMAL, a quad that is a parallelogram
// over a rectangle of the image is drawn in bands across its rows: bands that can only show alpha
// 0 are left out and, under QUADRENDER_OPAQUE rules, bands that can only show alpha 1 are drawn
// unblended; blending is then left normal.
void quad_layer_draw(const QUAD *quads, int count, ENVELOPE_EVAL eval, void *user, int flags,
                     const MAP_IMAGE_ALPHA *alpha = nullptr);
// The last quad that hides the whole current screen mapping (opaque, faint never, an upright
// rectangle over it; `opaque_texture` as QUADRENDER_OPAQUE), or -1: nothing before it can show.
// `plain`: its four corners have one colour, so with no texture it is the same as a clear.
int quad_layer_cover(const QUAD *quads, int count, ENVELOPE_EVAL eval, void *user, bool opaque_texture,
                     bool *plain);
