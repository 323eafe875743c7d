// Render primitives every in-game drawing stands on: sprites cut from grid atlases, rounded
// rectangles, keyframe poses of a pib's parts, the pib itself, and map envelopes.
//
// All of them sit on the quad batches of graphics.h; the content table (content.h) is static
// data, never copied. A pib is one texture bind and one batch.
// Limits: sprite numbers outside the table are ignored; envelopes carry at most 4 channels.
#pragma once
#include "game/client/content.h"
#include "game/vmath.h"

struct PIB_LOOK;
struct ENVPOINT;
struct UI_RECT;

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
