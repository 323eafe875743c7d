/*
 * Turns content tables, animation poses and envelopes into quads for the graphics layer. Sprite
 * drawing works in two steps that share state: atlas_pick sets the texture subset and the two size
 * factors, and atlas_draw uses both, so the pick must come first. Keyframes are sampled and
 * blended into a pose, which draw_pib turns into body, eyes and feet. rounded_rect_quads only
 * emits quads, so its caller sets texture and colour and opens the batch, as rounded_rect_fill
 * does.
 */
#include "game/client/render.h"

#include <cmath>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/sound.h"
#include "engine/config.h"
#include "game/client/gameclient.h"
#include "game/client/ui.h"
#include "game/mapitems.h"
#include "game/client/game_config.h"

// Proportions of the sprite picked last, relative to its diagonal; a later pick overwrites them.
float atlas_w_factor = 1.0f, atlas_h_factor = 1.0f;

static const float PI = 3.1415926535f;

// ---- content ----

void content_load_image(CONTENT_IMAGE *image) {
    // Without a filename the id is -1, the value rounded_rect_fill sets for plain coloured quads.
    image->id = image->filename ? gfx_load_texture(image->filename, IMG_AUTO, 0) : -1;
}

void content_load_sound_set(CONTENT_SOUND_SET *set) {
    for (int i = 0; i < set->num_sounds; i++)
        set->sounds[i].id = snd_load_wv(set->sounds[i].filename);
}

void content_texture_set(int image) {
    gfx_texture_set(idx_ok(image, content_data.num_images) ? content_data.images[image].id : -1);
}

// ---- sprites ----

void atlas_pick(const CONTENT_SPRITE *sprite, int flags, int sx, int sy) {
    // The previous subset and size factors stay in force after this return.
    if (!sprite || !sprite->set)
        return;
    float gx = (float)sprite->set->columns, gy = (float)sprite->set->rows;
    float w = (float)sprite->w, h = (float)sprite->h;
    // The size given to atlas_draw is the sprite's diagonal: a 4 by 3 sprite has diagonal 5 and
    // factors 0.8 and 0.6, so size 100 draws 80 by 60.
    float diagonal = sqrtf(w * w + h * h);
    atlas_w_factor = diagonal > 0 ? w / diagonal : 1.0f;
    atlas_h_factor = diagonal > 0 ? h / diagonal : 1.0f;

    // Grid cells become fractions of the texture: with 32 columns, x 2 and w 4 span 0.0625 to
    // 0.1875. sx and sy shift the pick by whole cells.
    float left = (sprite->x + sx) / gx, right = (sprite->x + sx + sprite->w) / gx;
    float top = (sprite->y + sy) / gy, bottom = (sprite->y + sy + sprite->h) / gy;
    // Swapping the edges mirrors the image while the quad keeps its place and size.
    if (flags & SPRITE_FLAG_FLIP_X) {
        float t = left;
        left = right;
        right = t;
    }
    if (flags & SPRITE_FLAG_FLIP_Y) {
        float t = top;
        top = bottom;
        bottom = t;
    }
    gfx_quads_setsubset(left, top, right, bottom);
}

void atlas_pick_number(int sprite, int flags, int sx, int sy) {
    if (idx_ok(sprite, content_data.num_sprites))
        atlas_pick(&content_data.sprites[sprite], flags, sx, sy);
}

void atlas_draw(float x, float y, float size) {
    gfx_quads_draw(x, y, size * atlas_w_factor, size * atlas_h_factor);
}

// ---- rounded rectangles ----

void rounded_rect_quads(float x, float y, float w, float h, float r, int corners) {
    // Each pass covers a quarter of every rounded corner with one quad: the arc's centre and three
    // points on the arc, the first pass at 0, 11.25 and 22.5 degrees. The points are passed as
    // centre, a1, a3, a2, which is not their order around the outline.
    for (int i = 0; i < 8; i += 2) {
        float a1 = i / 8.0f * PI / 2, a2 = (i + 1) / 8.0f * PI / 2, a3 = (i + 2) / 8.0f * PI / 2;
        float ca1 = cosf(a1), ca2 = cosf(a2), ca3 = cosf(a3);
        float sa1 = sinf(a1), sa2 = sinf(a2), sa3 = sinf(a3);
        if (corners & CORNER_TL)
            gfx_quads_draw_freeform(x + r, y + r, x + r * (1 - ca1), y + r * (1 - sa1), x + r * (1 - ca3),
                                    y + r * (1 - sa3), x + r * (1 - ca2), y + r * (1 - sa2));
        if (corners & CORNER_TR)
            gfx_quads_draw_freeform(x + w - r, y + r, x + w - r + r * ca1, y + r * (1 - sa1),
                                    x + w - r + r * ca3, y + r * (1 - sa3), x + w - r + r * ca2,
                                    y + r * (1 - sa2));
        if (corners & CORNER_BL)
            gfx_quads_draw_freeform(x + r, y + h - r, x + r * (1 - ca1), y + h - r + r * sa1,
                                    x + r * (1 - ca3), y + h - r + r * sa3, x + r * (1 - ca2),
                                    y + h - r + r * sa2);
        if (corners & CORNER_BR)
            gfx_quads_draw_freeform(x + w - r, y + h - r, x + w - r + r * ca1, y + h - r + r * sa1,
                                    x + w - r + r * ca3, y + h - r + r * sa3, x + w - r + r * ca2,
                                    y + h - r + r * sa2);
    }
    // The centre and four edge strips meet without overlapping, so a translucent colour is not
    // blended twice. This needs r to be at most half the shorter side; beyond that the inner sizes
    // turn negative.
    gfx_quads_draw_topleft(x + r, y + r, w - r * 2, h - r * 2);
    gfx_quads_draw_topleft(x + r, y, w - r * 2, r);
    gfx_quads_draw_topleft(x + r, y + h - r, w - r * 2, r);
    gfx_quads_draw_topleft(x, y + r, r, h - r * 2);
    gfx_quads_draw_topleft(x + w - r, y + r, r, h - r * 2);
    // A corner that is not rounded gets a plain r by r square. Negative sizes make the square
    // reach back from the far edge into the rectangle.
    if (!(corners & CORNER_TL))
        gfx_quads_draw_topleft(x, y, r, r);
    if (!(corners & CORNER_TR))
        gfx_quads_draw_topleft(x + w, y, -r, r);
    if (!(corners & CORNER_BL))
        gfx_quads_draw_topleft(x, y + h, r, -r);
    if (!(corners & CORNER_BR))
        gfx_quads_draw_topleft(x + w, y + h, -r, -r);
}

void rounded_rect_quads_all(float x, float y, float w, float h, float r) {
    rounded_rect_quads(x, y, w, h, r, CORNER_ALL);
}

// Only the rounding is multiplied by the interface scale; the rectangle is used as given.
void rounded_rect_fill(const UI_RECT *rect, VEC4 color, int corners, float rounding) {
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(color.r, color.g, color.b, color.a);
    rounded_rect_quads(rect->x, rect->y, rect->w, rect->h, rounding * ui_scale(), corners);
    gfx_quads_end();
}

// ---- animation ----

// A track at time t into k; outside every pair of keyframes k keeps what it held.
static void track_eval(const ANIM_TRACK *track, float t, ANIM_KEY *k) {
    if (track->num_frames == 0) {
        *k = ANIM_KEY{0, 0, 0, 0};
        return;
    }
    // A single keyframe holds at every time, before and after its own.
    if (track->num_frames == 1) {
        *k = track->frames[0];
        return;
    }
    for (int i = 1; i < track->num_frames; i++) {
        const ANIM_KEY &f0 = track->frames[i - 1], &f1 = track->frames[i];
        // Both ends count, so a time exactly on an inner keyframe is taken from the earlier pair
        // with blend 1. Between keys at 0 and 0.5, time 0.2 gives blend 0.4.
        if (f0.time <= t && t <= f1.time) {
            // Equal times would divide by zero in the next step.
            sys_assert(f1.time > f0.time, "animation keyframes share a time");
            float blend = (t - f0.time) / (f1.time - f0.time);
            k->time = t;
            k->x = mix(f0.x, f1.x, blend);
            k->y = mix(f0.y, f1.y, blend);
            k->angle = mix(f0.angle, f1.angle, blend);
            return;
        }
    }
}

// Tracks can leave their part of the pose unwritten, so the caller must pass one that already
// holds usable values.
void pose_sample(const CONTENT_ANIMATION *anim, float time, ANIM_POSE *pose) {
    track_eval(&anim->body, time, &pose->body);
    track_eval(&anim->foot_back, time, &pose->foot_back);
    track_eval(&anim->foot_front, time, &pose->foot_front);
    track_eval(&anim->held, time, &pose->held);
}

// The key's time is left alone; only the offsets and the angle add up.
static void key_add(ANIM_KEY *to, const ANIM_KEY &add, float amount) {
    to->x += add.x * amount;
    to->y += add.y * amount;
    to->angle += add.angle * amount;
}

void pose_blend(ANIM_POSE *pose, const CONTENT_ANIMATION *anim, float time, float amount) {
    // From zeros, so a track sampled outside its keyframes adds nothing.
    ANIM_POSE add = {};
    pose_sample(anim, time, &add);
    key_add(&pose->body, add.body, amount);
    key_add(&pose->foot_back, add.foot_back, amount);
    key_add(&pose->foot_front, add.foot_front, amount);
    key_add(&pose->held, add.held, amount);
}

// Built on the first call from the base animation plus the idle one at full weight, so
// content_data must be filled by then. Later calls return the same stored pose.
const ANIM_POSE *pose_standing() {
    static ANIM_POSE pose;
    static bool made = false;
    if (!made) {
        pose = ANIM_POSE{};
        pose_sample(&content_data.animations[ANIM_BASE], 0, &pose);
        pose_blend(&pose, &content_data.animations[ANIM_IDLE], 0, 1);
        made = true;
    }
    return &pose;
}

// ---- the pib ----

static int eye_sprite(int emote) {
    switch (emote) {
    case EMOTE_PAIN:
        return SPRITE_PIB_EYE_PAIN;
    case EMOTE_HAPPY:
        return SPRITE_PIB_EYE_HAPPY;
    case EMOTE_SURPRISE:
        return SPRITE_PIB_EYE_SURPRISE;
    case EMOTE_ANGRY:
        return SPRITE_PIB_EYE_ANGRY;
    // EMOTE_BLINK lands here too: draw_pib shows it by flattening the normal eye.
    default:
        return SPRITE_PIB_EYE_NORMAL;
    }
}

void draw_pib(const ANIM_POSE *pose, const PIB_LOOK *look, int emote, VEC2 dir, VEC2 pos) {
    gfx_texture_set(look->texture);
    gfx_quads_begin();
    // Keyframe offsets apply unscaled at size 64; a pib of size 32 moves its parts half as far.
    float animscale = look->size / 64.0f;
    float size = look->size;
    const VEC4 &body = look->color_body, &feet = look->color_feet;

    // All outlines are drawn before any fill, so no outline cuts across a filled part. Within each
    // pass the order is back foot, body, front foot, which puts the front foot over the body.
    for (int fill = 0; fill < 2; fill++) {
        for (int front = 0; front < 2; front++) {
            if (front) {
                // Pose angles are in whole turns: 0.25 becomes a quarter circle in radians. The
                // eyes are drawn under this same rotation.
                gfx_quads_setrotation(pose->body.angle * PI * 2);
                gfx_quads_setcolor(body.r, body.g, body.b, 1);
                VEC2 body_pos = pos + VEC2(pose->body.x, pose->body.y) * animscale;
                atlas_pick_number(fill ? SPRITE_PIB_BODY : SPRITE_PIB_BODY_OUTLINE);
                gfx_quads_draw(body_pos.x, body_pos.y, size, size);
                if (fill) {
                    atlas_pick_number(eye_sprite(emote));
                    float ew = size * 0.4f;
                    float eh = emote == EMOTE_BLINK ? size * 0.15f : ew;
                    // The eyes shift towards dir and close up as it turns sideways. At size 64
                    // with dir (1, 0) the separation is 4.16 and the shift 8, so they sit 3.84 and
                    // 12.16 right of the body's centre. The second eye's negative width mirrors
                    // it.
                    float separation = (0.075f - 0.010f * fabsf(dir.x)) * size;
                    VEC2 offset = VEC2(dir.x * 0.125f, dir.y * 0.1f - 0.05f) * size;
                    gfx_quads_draw(body_pos.x - separation + offset.x, body_pos.y + offset.y, ew, eh);
                    gfx_quads_draw(body_pos.x + separation + offset.x, body_pos.y + offset.y, -ew, eh);
                }
            }
            const ANIM_KEY &foot = front ? pose->foot_front : pose->foot_back;
            gfx_quads_setrotation(foot.angle * PI * 2);
            // Only the fill is darkened; the foot outlines keep their full colour.
            float factor = fill && !look->air_jump_ready && game_config.cl_airjumpindicator ? 0.5f : 1.0f;
            gfx_quads_setcolor(feet.r * factor, feet.g * factor, feet.b * factor, 1);
            atlas_pick_number(fill ? SPRITE_PIB_FOOT : SPRITE_PIB_FOOT_OUTLINE);
            // Feet are placed from pos, not body_pos, so the body's own motion does not carry them
            // along.
            gfx_quads_draw(pos.x + foot.x * animscale, pos.y + foot.y * animscale, size, size / 2);
        }
    }
    gfx_quads_end();
}

// ---- envelopes ----

void envelope_sample(const ENVPOINT *points, int count, int channels, float time, float result[4]) {
    if (count <= 0 || !points) {
        result[0] = result[1] = result[2] = result[3] = 0;
        return;
    }
    if (count == 1) {
        for (int c = 0; c < 4; c++)
            result[c] = fixed_to_float(points[0].values[c]);
        return;
    }
    // Keeps the loop below inside result[4]. When a pair of points matches, entries from channels
    // upward keep what the caller put there.
    channels = clamp(channels, 0, 4);
    // The last point's time is the loop length: with 2000 ms, a time of 5 s samples the envelope
    // at 1000 ms.
    int last_time = points[count - 1].time;
    // A last time of 0 or less would make the remainder NaN: such an envelope stands still.
    float t = last_time > 0 ? fmodf(time, (float)last_time / 1000.0f) : 0.0f;
    float t_ms = t * 1000.0f;
    for (int i = 0; i < count - 1; i++) {
        const ENVPOINT &p0 = points[i], &p1 = points[i + 1];
        if (!(p0.time <= t_ms && t_ms <= p1.time))
            continue;
        // Times are any ints: their difference is taken in float, where it cannot overflow.
        float a = p1.time != p0.time ? (t_ms - (float)p0.time) / ((float)p1.time - (float)p0.time) : 0.0f;
        // The left point's curve type bends the blend: at 0.5, slow gives 0.125, fast 0.875 and
        // smooth 0.5. Unknown types stay linear.
        switch (p0.curvetype) {
        case CURVE_STEP:
            a = 0;
            break;
        case CURVE_LINEAR:
            break;
        case CURVE_SLOW:
            a = a * a * a;
            break;
        case CURVE_FAST:
            a = 1 - (1 - a) * (1 - a) * (1 - a);
            break;
        case CURVE_SMOOTH:
            a = -2 * a * a * a + 3 * a * a;
            break;
        default:
            break;
        }
        for (int c = 0; c < channels; c++) {
            float v0 = fixed_to_float(p0.values[c]), v1 = fixed_to_float(p1.values[c]);
            result[c] = v0 + (v1 - v0) * a;
        }
        return;
    }
    // Reached when no pair spans the time, as with points at 500 and 2000 ms sampled at 100 ms:
    // the last point's values then fill all four channels.
    for (int c = 0; c < 4; c++)
        result[c] = fixed_to_float(points[count - 1].values[c]);
}
