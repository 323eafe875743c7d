// game.png, particles.png, gui_cursor.png, gui_logo.png, emoticons.png, browse_icons.png, console*.png.
#include "art.h"
#include "game/client/content.h"

#include <cstdio>

// Outline width that draw_at uses unless told otherwise. Small drawings such as projectiles and
// the hook pass 2 to 2.5 instead, so the dark rim does not take up too much of the shape.
static const float OL = 3.0f;   // outline width at 32-pixel cells

// Moves both halves of each part, its distance function and its bounding box. They must stay in
// step, because the box says where the shape lies. Repeated calls add up, since each one wraps the
// function left by the last.
void parts_translate(std::vector<PART> &parts, float dx, float dy) {
    for (PART &p : parts) {
        // The old function is copied out first and captured by value. The new lambda is stored in
        // the same field, so calling p.sdf from inside it would make it call itself without end.
        SDF old = p.sdf;
        // Moving a shape by +dx means asking the old shape about a point dx further back. With dx
        // = 96, a query at x = 100 is answered by the old function at x = 4.
        p.sdf = [old, dx, dy](float x, float y) { return old(x - dx, y - dy); };
        p.x0 += dx;
        p.x1 += dx;
        p.y0 += dy;
        p.y1 += dy;
    }
}

// Pixel rectangle of a sprite at the given cell size.
static void sprite_px(const char *name, int cell, float &x, float &y, float &w, float &h) {
    // The table holds positions in cells, so a sprite at cell column 3 starts at pixel 96 when
    // cell is 32. A name that is not found raises no error and gives an all-zero rectangle, which
    // puts the drawing at the sheet's top-left corner.
    const CONTENT_SPRITE *s = content_sprite_find(name);
    x = s ? s->x * (float)cell : 0;
    y = s ? s->y * (float)cell : 0;
    w = s ? s->w * (float)cell : 0;
    h = s ? s->h * (float)cell : 0;
}

// Draws parts given in pixels relative to the sprite's top-left corner. The list is taken by
// value, so shifting it into place changes only this call's copy. Nothing is scaled to the sprite,
// so the coordinates have to suit its size as they stand.
static void draw_at(CANVAS &c, const char *sprite, std::vector<PART> parts, float outline = OL) {
    float x, y, w, h;
    sprite_px(sprite, 32, x, y, w, h);
    parts_translate(parts, x, y);
    draw_parts(c, parts, outline, pal::outline);
}

// The heart is built in a unit square from two circles and a triangle pointing down, and the
// smallest of the three distances is their union. Taking 0.03 off the triangle's distance rounds
// its corners.
static SDF heart_sdf(float x, float y, float size) {
    float s = size;
    return [=](float px, float py) {
        float u = (px - x) / s, v = (py - y) / s;   // 0..1 square
        float a = sd_circle(u, v, 0.32f, 0.36f, 0.2f);
        float b = sd_circle(u, v, 0.68f, 0.36f, 0.2f);
        V2 tri[3] = {v2(0.14f, 0.45f), v2(0.86f, 0.45f), v2(0.5f, 0.86f)};
        float t = sd_polygon(u, v, tri, 3) - 0.03f;
        // Distances so far are fractions of the heart's size. Multiplying by s turns them back
        // into pixels, so outline widths and shading depths mean the same for a heart of 28 pixels
        // as for one of 58.
        return std::min(std::min(a, b), t) * s;
    };
}

void draw_heart(CANVAS &c, float x, float y, float size, RGBA colour, float outline) {
    // The box is trimmed to 0.1 to 0.9 of the height. The lobes start at 0.36 - 0.2 = 0.16 and the
    // rounded tip ends near 0.86 + 0.03 = 0.89, so the whole heart still lies inside.
    PART p{heart_sdf(x, y, size), x, y + size * 0.1f, x + size, y + size * 0.9f, colour, 0.45f};
    draw_parts(c, {p}, outline, pal::outline);
}

// All corners are fractions of size, so the shield scales as a whole. It fills only about 0.18 to
// 0.82 of the width, which is why callers pass almost the full sprite size.
void draw_shield(CANVAS &c, float x, float y, float size, RGBA colour, float outline) {
    float s = size;
    std::vector<V2> pts = {v2(x + 0.18f * s, y + 0.18f * s), v2(x + 0.5f * s, y + 0.1f * s),
                           v2(x + 0.82f * s, y + 0.18f * s), v2(x + 0.8f * s, y + 0.5f * s),
                           v2(x + 0.5f * s, y + 0.88f * s),  v2(x + 0.2f * s, y + 0.5f * s)};
    std::vector<PART> parts = {part_polygon(pts, colour, 0.04f * s)};
    // A lighter panel over the right half only, from the centre line at 0.5 outwards, which reads
    // as a lit side. Its outline is turned off, as a dark line would otherwise split the shield
    // down the middle.
    std::vector<V2> inner = {v2(x + 0.5f * s, y + 0.2f * s), v2(x + 0.72f * s, y + 0.26f * s),
                             v2(x + 0.7f * s, y + 0.5f * s), v2(x + 0.5f * s, y + 0.76f * s)};
    PART rim = part_polygon(inner, shade(colour, 1.25f), 0.02f * s);
    rim.outlined = false;
    parts.push_back(rim);
    draw_parts(c, parts, outline, pal::outline);
}

// Builds one polygon of points * 2 corners that switch between the outer and inner radius. Corner
// rounding follows the outer radius, so a radius of 27 gets about 1.6 pixels.
void draw_star(CANVAS &c, float cx, float cy, float ro, float ri, int points, float turn, RGBA colour,
               float outline) {
    std::vector<V2> pts;
    for (int i = 0; i < points * 2; i++) {
        // Corners are pi / points apart, so five points give ten corners at 36 degree steps. As y
        // grows downwards, taking off a quarter turn puts the first outer tip straight up when
        // turn is 0.
        float a = turn + i * 3.14159265f / points - 1.5707963f;
        float r = (i & 1) ? ri : ro;
        pts.push_back(v2(cx + std::cos(a) * r, cy + std::sin(a) * r));
    }
    draw_parts(c, {part_polygon(pts, colour, ro * 0.06f)}, outline, pal::outline);
}

// Draws one crosshair around the centre of its sprite. The sizes are fixed pixels and do not
// follow w and h, so only the centre depends on the sprite table.
static void draw_cursor(CANVAS &c, const char *sprite, int kind) {
    float x, y, w, h;
    sprite_px(sprite, 32, x, y, w, h);
    float cx = x + w / 2, cy = y + h / 2;
    std::vector<PART> parts;
    RGBA col = pal::white;
    // The absolute distance to a circle, less t, is a band 2 * t thick centred on radius r. The
    // inner lambda captures by value because it outlives this call, and r and t would be gone by
    // the time the part is drawn.
    auto ring = [&](float r, float t) {
        return PART{[=](float px, float py) { return std::fabs(sd_circle(px, py, cx, cy, r)) - t; },
                    cx - r - t,
                    cy - r - t,
                    cx + r + t,
                    cy + r + t,
                    col,
                    0.0f};
    };
    switch (kind) {
    case 0:   // hammer: a small ring and four studs
        parts.push_back(ring(9, 2.2f));
        for (int i = 0; i < 4; i++) {
            // The extra 0.785398 is 45 degrees, so the studs sit on the diagonals. The gun and
            // rifle ticks leave it out and lie on the axes.
            float a = i * 1.5707963f + 0.785398f;
            parts.push_back(part_circle(cx + std::cos(a) * 19, cy + std::sin(a) * 19, 3.5f, col));
        }
        break;
    case 1:   // gun: ring with four ticks
        parts.push_back(ring(14, 2.0f));
        for (int i = 0; i < 4; i++) {
            float a = i * 1.5707963f;
            parts.push_back(part_capsule(cx + std::cos(a) * 8, cy + std::sin(a) * 8, cx + std::cos(a) * 22,
                                         cy + std::sin(a) * 22, 2.0f, col));
        }
        break;
    case 2:   // shotgun: wide broken ring
        for (int i = 0; i < 4; i++) {
            float a0 = i * 1.5707963f + 0.35f, a1 = a0 + 0.9f;
            // Each arc is a chain of short capsules whose round ends overlap and hide the joints.
            // The first runs from 0.35 to 1.25 radians and the next starts near 1.92, which leaves
            // gaps of about 0.67 radians centred on the axes.
            for (float a = a0; a < a1; a += 0.15f)
                parts.push_back(part_capsule(cx + std::cos(a) * 20, cy + std::sin(a) * 20,
                                             cx + std::cos(a + 0.15f) * 20, cy + std::sin(a + 0.15f) * 20,
                                             2.4f, col));
        }
        parts.push_back(part_circle(cx, cy, 3, col));
        break;
    case 3:   // grenade: ring and a drop marker
        parts.push_back(ring(16, 2.0f));
        parts.push_back(part_polygon({v2(cx - 6, cy - 4), v2(cx + 6, cy - 4), v2(cx, cy + 5)}, col, 1.0f));
        break;
    case 4:   // ninja: a diagonal cross
        parts.push_back(part_capsule(cx - 14, cy - 14, cx + 14, cy + 14, 2.4f, col));
        parts.push_back(part_capsule(cx + 14, cy - 14, cx - 14, cy + 14, 2.4f, col));
        break;
    default:   // rifle: fine ring, dot and long ticks
        parts.push_back(ring(11, 1.6f));
        parts.push_back(part_circle(cx, cy, 2.5f, col));
        for (int i = 0; i < 4; i++) {
            float a = i * 1.5707963f;
            parts.push_back(part_capsule(cx + std::cos(a) * 15, cy + std::sin(a) * 15, cx + std::cos(a) * 26,
                                         cy + std::sin(a) * 26, 1.6f, col));
        }
        break;
    }
    // Clears the gloss on every part, including those made by the part_ helpers, so the crosshair
    // stays a flat white.
    for (PART &p : parts)
        p.gloss = 0.0f;
    draw_parts(c, parts, 2.0f, pal::outline);
}

static void draw_flash(CANVAS &c, const char *sprite, unsigned seed, bool big) {
    float x, y, w, h;
    sprite_px(sprite, 32, x, y, w, h);
    // The seed alone sets the random spikes, so each muzzle frame has its own shape and comes out
    // the same on the next run.
    RNG rng(seed);
    float cy = y + h / 2, bx = x + 6;
    // A flame bursting to the right from the muzzle at the left edge: a body, spikes, a hot core.
    std::vector<V2> pts;
    int spikes = big ? 7 : 5;
    // The corners fan from -1.1 to 1.1 radians, about 63 degrees either side of straight right.
    // Even ones are long tips and odd ones are notches, and as the count is odd (11 or 15) the fan
    // starts and ends on a tip.
    for (int i = 0; i <= spikes * 2; i++) {
        float t = (float)i / (spikes * 2);
        float ang = -1.1f + 2.2f * t;
        float len = (i & 1) ? rng.range(0.45f, 0.55f) : rng.range(0.8f, 0.98f);
        // Tips lose up to a third of their length towards the sides (1 - 0.3 * 1.1 = 0.67).
        // Together with the 0.62 height factor this keeps the steepest tips within half the
        // sprite's height of the centre line.
        len *= 1.0f - 0.3f * std::fabs(ang);
        pts.push_back(v2(bx + std::cos(ang) * len * (w - 12), cy + std::sin(ang) * len * (h * 0.62f)));
    }
    // These two points close the fan with a base 12 pixels high at the muzzle. They have to be the
    // first and last corners, or the polygon would cross itself.
    pts.insert(pts.begin(), v2(bx, cy - 6));
    pts.push_back(v2(bx, cy + 6));
    PART outer = part_polygon(pts, rgb8(255, 160, 40), 2.0f);
    outer.gloss = 0;
    draw_part_shaded(c, outer);
    // The hot core is an ellipse that starts at the muzzle and goes from yellow at its edge to
    // almost white 7 pixels inside. It is painted after the flame body so that it shows on top.
    canvas_fill(
        c, bx, y, x + w, y + h,
        [=](float px, float py) { return sd_ellipse(px, py, bx + w * 0.3f, cy, w * 0.3f, h * 0.24f); },
        [](float, float, float d) {
            return mix(rgb8(255, 220, 90), rgb8(255, 255, 235), smoothstep(0, 7, -d));
        });
}

static void draw_ninja_streak(CANVAS &c, const char *sprite, unsigned seed) {
    float x, y, w, h;
    sprite_px(sprite, 32, x, y, w, h);
    RNG rng(seed);
    float cy = y + h / 2;
    // A crescent trail: thick and bright at the right (the pib), thinning to the left.
    canvas_fill(
        c, x, y, x + w, y + h,
        [=](float px, float py) {
            // t runs from 0 at the left margin to 1 at the right one. The half height grows from 6
            // to 54 pixels, but slowly at first: at t = 0.5 it is only about 22. The sine bends
            // the middle by 6 pixels and leaves both ends level.
            float t = clampf((px - x - 4) / (w - 8), 0.0f, 1.0f);
            float half = 6 + 48 * std::pow(t, 1.6f);
            float bend = std::sin(t * 3.1415f) * 6;
            // The larger of the two values is an intersection. The second one cuts the trail off 4
            // pixels inside the left and right edges, where the height test alone would let it run
            // on.
            return std::max(std::fabs(py - cy - bend) - half, std::max(x + 4 - px, px - (x + w - 4)));
        },
        [=](float px, float, float d) {
            float t = clampf((px - x) / w, 0.0f, 1.0f);
            return rgba(0.85f + 0.15f * t, 0.9f + 0.1f * t, 1.0f,
                        (0.05f + 0.45f * t * t) * smoothstep(0, 14, -d));
        });
    // Seven thin speed lines over the trail. Their right ends are capped 10 pixels short of the
    // sprite's edge, so a late start combined with a long length cannot spill into the next
    // sprite.
    for (int i = 0; i < 7; i++) {
        float ly = cy + rng.range(-40, 40), lx0 = x + rng.range(10, 80), lx1 = lx0 + rng.range(60, 120);
        lx1 = std::min(lx1, x + w - 10);
        canvas_fill(
            c, lx0 - 3, ly - 3, lx1 + 3, ly + 3,
            [=](float px, float py) { return sd_capsule(px, py, lx0, ly, lx1, ly, 1.6f); },
            [=](float px, float, float) {
                // Opacity climbs from 0 at the left end to about 0.7 at the right. The + 1 keeps
                // the divisor above zero when the cap brings both ends to the same place.
                return rgba(1, 1, 1, 0.7f * clampf((px - lx0) / (lx1 - lx0 + 1), 0.f, 1.f));
            });
    }
}

static void draw_flag(CANVAS &c, const char *sprite, RGBA colour) {
    float x, y, w, h;
    sprite_px(sprite, 32, x, y, w, h);
    std::vector<PART> parts;
    float pole = x + 22;
    parts.push_back(part_capsule(pole, y + 20, pole, y + h - 14, 5, pal::metal));
    parts.push_back(part_circle(pole, y + 14, 8, pal::gold));
    parts.push_back(part_ellipse(pole, y + h - 10, 16, 6, pal::metal_dark));
    std::vector<V2> cloth;
    const int n = 16;
    // The cloth is one closed outline: this loop follows the top edge away from the pole and the
    // next follows the bottom edge back. The ripple is multiplied by t, so the cloth is still at
    // the pole and waves most at its free end, which stops 8 pixels short of the sprite's right
    // edge.
    for (int i = 0; i <= n; i++) {
        float t = (float)i / n;
        cloth.push_back(v2(pole + 4 + t * (w - 34), y + 24 + std::sin(t * 6.0f) * 6 * t));
    }
    for (int i = n; i >= 0; i--) {
        float t = (float)i / n;
        // The bottom edge rises 8 pixels towards the free end, so the flag tapers. The 0.6 phase
        // shift stops the two edges from rippling in exact parallel.
        cloth.push_back(v2(pole + 4 + t * (w - 34), y + 116 - t * 8 + std::sin(t * 6.0f + 0.6f) * 6 * t));
    }
    parts.push_back(part_polygon(cloth, colour, 2));
    draw_parts(c, parts, OL, pal::outline);
    // An emblem on the cloth: a white pib-round dot.
    std::vector<PART> emblem = {part_circle(pole + (w - 34) * 0.5f, y + 68, 16, rgb8(250, 250, 255))};
    emblem[0].outlined = true;
    // The emblem has its own call because its outline is a darker shade of the cloth colour
    // instead of the shared outline colour.
    draw_parts(c, emblem, 2, shade(colour, 0.55f));
}

// Composes the sheet of 32 by 16 cells of 32 pixels. Positions come from the sprite table by name,
// apart from the katana, and the coordinates in each drawing are local to its sprite. The canvas
// is built afresh on each call.
CANVAS art_game_sheet() {
    CANVAS c(1024, 512);
    using namespace pal;

    // Hammer: handle at the left, head at the right (it stands upright in the hand).
    draw_at(c, "weapon_hammer_body",
            {part_capsule(10, 48, 86, 48, 6, wood), part_box(82, 48, 5, 9, 2, metal_dark),
             part_box(104, 48, 17, 34, 7, metal), part_box(104, 48, 18, 8, 3, metal_dark)});
    // Gun: barrel to the right.
    draw_at(c, "weapon_gun_body",
            {part_polygon({v2(36, 30), v2(60, 30), v2(54, 56), v2(32, 56)}, rgb8(74, 68, 82), 3),
             part_box(72, 24, 44, 10, 4, metal), part_box(118, 24, 6, 7, 2, metal_dark),
             part_box(64, 21, 20, 3, 1.5f, red)});
    draw_at(c, "weapon_shotgun_body",
            {part_polygon({v2(8, 22), v2(66, 20), v2(84, 26), v2(84, 40), v2(60, 40), v2(16, 50), v2(8, 46)},
                          wood, 3),
             part_capsule(120, 23, 240, 23, 6, metal), part_box(104, 30, 26, 12, 4, metal_dark),
             part_box(172, 38, 26, 6, 3, wood), part_box(242, 23, 5, 9, 2, metal_dark)});
    draw_at(c, "weapon_grenade_body",
            {part_box(40, 34, 26, 9, 4, metal_dark),
             part_polygon({v2(74, 40), v2(92, 40), v2(86, 56), v2(68, 56)}, rgb8(74, 68, 82), 3),
             part_box(124, 28, 74, 17, 10, green), part_box(200, 28, 8, 21, 3, metal_dark),
             part_box(150, 28, 4, 17, 1, gold)});
    // Katana inside cells x 3-8 of rows 10-11, shared with the ninja pickup.
    {
        std::vector<PART> k = {part_capsule(12, 32, 58, 32, 6, rgb8(86, 60, 120)),
                               part_box(64, 32, 4, 15, 2, gold),
                               part_polygon({v2(70, 27), v2(160, 24), v2(186, 29), v2(170, 37), v2(70, 37)},
                                            rgb8(220, 228, 240), 1)};
        for (int i = 0; i < 4; i++)
            k.push_back(part_box(20 + i * 10, 32, 2, 6, 1, rgb8(230, 210, 250)));
        // The offset is cell column 3 and row 10 times 32 pixels, written out by hand because the
        // blade is shared. The tip reaches 96 + 186 = 282, still inside column 8, which ends at
        // 288. If the sprites move in the table, this line has to follow.
        parts_translate(k, 96, 320);
        draw_parts(c, k, OL, outline);
    }
    draw_at(c, "weapon_rifle_body",
            {part_polygon({v2(14, 36), v2(48, 34), v2(48, 58), v2(20, 70), v2(10, 64)}, metal_dark, 3),
             part_polygon({v2(74, 54), v2(94, 54), v2(88, 74), v2(70, 74)}, rgb8(74, 68, 82), 3),
             part_box(104, 46, 60, 14, 8, rgb8(226, 232, 240)), part_capsule(160, 44, 214, 44, 5, metal),
             part_box(112, 26, 22, 5, 3, metal_dark), part_ellipse(108, 47, 18, 8, cyan)});

    // Projectiles point right.
    draw_at(c, "weapon_gun_proj", {part_capsule(20, 32, 42, 32, 6, gold)}, 2.5f);
    draw_at(c, "weapon_shotgun_proj", {part_circle(32, 32, 8, rgb8(255, 170, 60))}, 2.5f);
    draw_at(c, "weapon_grenade_proj",
            {part_circle(32, 34, 15, green), part_box(32, 17, 6, 4, 1.5f, metal_dark),
             part_box(32, 34, 15, 3, 1, rgb8(70, 120, 50))},
            2.5f);
    {
        float x, y, w, h;
        sprite_px("weapon_rifle_proj", 32, x, y, w, h);
        // Painted straight to the canvas instead of through draw_at, so this shot has no dark
        // outline. It goes from a translucent blue rim to an opaque, nearly white core 9 pixels
        // in.
        canvas_fill(
            c, x, y, x + w, y + h,
            [=](float px, float py) { return sd_ellipse(px, py, x + 32, y + 32, 22, 10); },
            [=](float px, float py, float d) {
                float k = smoothstep(0, 9, -d);
                return mix(rgba(0.4f, 0.7f, 1.0f, 0.7f), rgba(0.95f, 1.0f, 1.0f, 1.0f), k);
            });
    }

    // The last argument picks the branch in draw_cursor. The 5 passed for the rifle has no case of
    // its own and is handled by default.
    draw_cursor(c, "weapon_hammer_cursor", 0);
    draw_cursor(c, "weapon_gun_cursor", 1);
    draw_cursor(c, "weapon_shotgun_cursor", 2);
    draw_cursor(c, "weapon_grenade_cursor", 3);
    draw_cursor(c, "weapon_ninja_cursor", 4);
    draw_cursor(c, "weapon_rifle_cursor", 5);

    const char *gun_flash[3] = {"weapon_gun_muzzle1", "weapon_gun_muzzle2", "weapon_gun_muzzle3"};
    const char *sg_flash[3] = {"weapon_shotgun_muzzle1", "weapon_shotgun_muzzle2", "weapon_shotgun_muzzle3"};
    const char *ninja_streak[3] = {"weapon_ninja_muzzle1", "weapon_ninja_muzzle2", "weapon_ninja_muzzle3"};
    // Seeds 11 to 13, 21 to 23 and 31 to 33 do not overlap, so no two of these nine frames share a
    // random sequence. Changing a seed changes the picture.
    for (int i = 0; i < 3; i++) {
        draw_flash(c, gun_flash[i], 11 + i, false);
        draw_flash(c, sg_flash[i], 21 + i, true);
        draw_ninja_streak(c, ninja_streak[i], 31 + i);
    }

    // Hook: the chain link spans the cell so links touch; the head's tip is at the right.
    draw_at(c, "hook_chain",
            {PART{[](float x, float y) { return std::fabs(sd_ellipse(x, y, 16, 16, 11, 7)) - 2.6f; }, 2, 7,
                  30, 25, metal, 0.2f}},
            2.0f);
    draw_at(c, "hook_head",
            {part_capsule(4, 16, 36, 16, 4, metal_dark),
             part_polygon({v2(34, 5), v2(60, 16), v2(34, 27), v2(40, 16)}, metal, 1)},
            2.5f);

    // The offsets below centre each icon in a 64-pixel square: 4 + 56 + 4 for hearts, 2 + 60 + 2
    // for shields. Full and empty versions share position and size, so swapping one for the other
    // does not make the icon jump.
    float x, y, w, h;
    sprite_px("health_full", 32, x, y, w, h);
    draw_heart(c, x + 4, y + 4, 56, red, OL);
    sprite_px("health_empty", 32, x, y, w, h);
    draw_heart(c, x + 4, y + 4, 56, rgb8(86, 80, 94), OL);
    sprite_px("armor_full", 32, x, y, w, h);
    draw_shield(c, x + 2, y + 2, 60, rgb8(250, 176, 48), OL);
    sprite_px("armor_empty", 32, x, y, w, h);
    draw_shield(c, x + 2, y + 2, 60, rgb8(86, 80, 94), OL);
    sprite_px("pickup_health", 32, x, y, w, h);
    draw_heart(c, x + 3, y + 3, 58, red, OL);
    sprite_px("pickup_armor", 32, x, y, w, h);
    draw_shield(c, x + 1, y + 1, 62, rgb8(250, 176, 48), OL);

    const char *stars[3] = {"star1", "star2", "star3"};
    for (int i = 0; i < 3; i++) {
        sprite_px(stars[i], 32, x, y, w, h);
        // Each star has one more point than the last (5, 6, 7), while its outer radius shrinks
        // (27, 25, 23) and its inner one grows (12, 14, 16), so the later ones look rounder.
        draw_star(c, x + 32, y + 33, 27 - i * 2, 12 + i * 2, 5 + i, i * 0.3f, rgb8(255, 236, 120), 2.5f);
    }
    // Small debris bits.
    const char *bits[9] = {"part1", "part2", "part3", "part4", "part5", "part6", "part7", "part8", "part9"};
    for (int i = 0; i < 9; i++) {
        sprite_px(bits[i], 32, x, y, w, h);
        // The bits are sized from the shorter side of their own sprite, so they fit cells of
        // different shapes. The index modulo 3 then deals out dots, small stars and triangles in
        // turn.
        float r = std::min(w, h) * 0.3f;
        if (i % 3 == 0)
            draw_parts(c, {part_circle(x + w / 2, y + h / 2, r, rgb8(240, 240, 240))}, 2, outline);
        else if (i % 3 == 1)
            draw_star(c, x + w / 2, y + h / 2, r * 1.2f, r * 0.5f, 4, 0.4f, rgb8(255, 240, 200), 2);
        else
            draw_parts(c,
                       {part_polygon({v2(x + w * 0.2f, y + h * 0.75f), v2(x + w * 0.5f, y + h * 0.2f),
                                      v2(x + w * 0.8f, y + h * 0.7f)},
                                     rgb8(200, 190, 180), 1)},
                       2, outline);
    }

    draw_flag(c, "flag_blue", rgb8(70, 120, 236));
    draw_flag(c, "flag_red", rgb8(232, 70, 70));

    // The sheet's edge stays transparent: degenerate sprites sample the corner texels.
    canvas_clear_rect(c, 0, 0, c.w, 1);
    // These clears have to come after all the drawing, since anything painted later could put
    // colour back on the border. A sprite that touches the sheet's edge loses its outermost pixel.
    canvas_clear_rect(c, 0, c.h - 1, c.w, 1);
    canvas_clear_rect(c, 0, 0, 1, c.h);
    canvas_clear_rect(c, c.w - 1, 0, 1, c.h);
    return c;
}

// Particles are tinted by the effects, so they are white or light grey.
static CANVAS particles_sheet() {
    // Sprite rectangles here are written as pixels and not looked up through sprite_px. If the
    // layout of this sheet changes, both the fill rectangle and the centre inside each shape have
    // to be moved by hand.
    CANVAS c(512, 512);
    // part_slice: a four-point sparkle.
    canvas_fill(
        c, 0, 0, 64, 64,
        [](float x, float y) {
            float dx = std::fabs(x - 32), dy = std::fabs(y - 32);
            // The union of two flat diamonds. Along an axis the shape reaches 8 / 0.25 = 32
            // pixels, right to the cell's edge, but on the diagonal only 8 / 1.25 = 6.4, which
            // gives the thin points.
            return std::min(dx * 0.25f + dy, dy * 0.25f + dx) - 8.0f;
        },
        [](float x, float y, float d) { return rgba(1, 1, 1, smoothstep(0, 6, -d)); });
    // part_ball: a soft dot.
    canvas_fill(
        c, 64, 0, 128, 64, [](float x, float y) { return sd_circle(x, y, 96, 32, 26); },
        [](float x, float y, float d) { return rgba(1, 1, 1, smoothstep(0, 20, -d)); });
    // Splats: blobs of merged drops, lighter towards the middle.
    for (int s = 0; s < 3; s++) {
        RNG rng(100 + s);
        float ox = 128 + s * 64 + 32, oy = 32;
        std::vector<V2> drops;
        std::vector<float> radii;
        drops.push_back(v2(ox, oy));
        radii.push_back(17);
        // Seven small drops are scattered around a central one of radius 17. Their centres lie 14
        // to 24 pixels out, near enough to merge with it or sit just beside it.
        for (int i = 0; i < 7; i++) {
            float a = rng.range(0, 6.283f), r = rng.range(14, 24);
            drops.push_back(v2(ox + std::cos(a) * r, oy + std::sin(a) * r));
            radii.push_back(rng.range(4, 9));
        }
        canvas_fill(
            c, ox - 32, 0, ox + 32, 64,
            [=](float x, float y) {
                // Smooth union keeps the blob one soft shape.
                float k = 6, res = 0;
                // For a single drop the exponential and the logarithm cancel and give its plain
                // distance. Where two drops both have distance 0, the sum is 2 and the result is
                // -ln(2) * 10 / 6, about -1.2, so the outline swells there and fills the crease. A
                // larger k would make the joints sharper.
                for (size_t i = 0; i < drops.size(); i++)
                    res += std::exp(-k * (sd_circle(x, y, drops[i].x, drops[i].y, radii[i]) / 10));
                return -std::log(res) * 10 / k;
            },
            [=](float x, float y, float d) {
                float f = 0.85f + 0.15f * smoothstep(0, 8, -d);
                return rgba(f, f, f, 1);
            });
    }
    // part_smoke: a soft puff with a noisy rim.
    canvas_fill(
        c, 0, 64, 64, 128,
        [](float x, float y) { return sd_circle(x, y, 32, 96, 27) + (fbm2(x / 9, y / 9, 7, 3) - 0.5f) * 10; },
        [](float x, float y, float d) { return rgba(0.92f, 0.92f, 0.92f, smoothstep(0, 18, -d) * 0.9f); });
    // part_shell: a glowing orb for the spawn burst.
    canvas_fill(
        c, 0, 128, 128, 256, [](float x, float y) { return sd_circle(x, y, 64, 192, 56); },
        [](float x, float y, float d) {
            // Squaring k holds the glow near the centre. The rim starts at opacity 0.25, a point
            // 25 pixels inside has about 0.44, and full opacity comes 50 pixels in.
            float k = smoothstep(0, 50, -d);
            return rgba(1, 1, 1, 0.25f + 0.75f * k * k);
        });
    // part_airjump: a small cloud puff.
    canvas_fill(
        c, 128, 128, 256, 256,
        [](float x, float y) {
            float a = sd_circle(x, y, 170, 200, 26), b = sd_circle(x, y, 214, 200, 26),
                  m = sd_circle(x, y, 192, 180, 32);
            return std::min(std::min(a, b), m);
        },
        [](float x, float y, float d) { return rgba(1, 1, 1, 0.9f * smoothstep(0, 14, -d)); });
    // part_expl01: drawn white, so it carries its own fire colours.
    canvas_fill(
        c, 0, 256, 256, 512,
        [](float x, float y) {
            float a = std::atan2(y - 384, x - 128);
            // The noise is sampled on a circle, through the cosine and sine of the angle, and not
            // by the angle itself. Otherwise the rim would show a step on the left, where atan2
            // jumps from pi to -pi.
            float wob = fbm2(std::cos(a) * 3 + 5, std::sin(a) * 3 + 5, 41, 3) * 28;
            return sd_circle(x, y, 128, 384, 96 + wob);
        },
        [](float x, float y, float d) {
            // 124 is the base radius of 96 plus the full 28 of wobble, so r is 1 at the furthest
            // the rim can reach while the noise stays between 0 and 1. That is also just inside
            // the cell's half width of 128.
            float r = std::hypot(x - 128, y - 384) / 124;
            float n = fbm2(x / 18, y / 18, 43, 3);
            RGBA core = rgb8(255, 250, 220), mid = rgb8(255, 190, 60), rim = rgb8(230, 80, 30);
            RGBA col =
                r < 0.45f ? mix(core, mid, r / 0.45f) : mix(mid, rim, clampf((r - 0.45f) / 0.5f, 0, 1));
            col = shade(col, 0.9f + 0.2f * n);
            // The shading factor can go above 1 and the core's red is already at 1, so the
            // channels are clamped. Opacity is set last, replacing whatever the mixing and shading
            // left there.
            col.r = clampf(col.r, 0, 1);
            col.g = clampf(col.g, 0, 1);
            col.b = clampf(col.b, 0, 1);
            col.a = smoothstep(0, 24, -d);
            return col;
        });
    return c;
}

static CANVAS gui_cursor() {
    CANVAS c(64, 64);
    // The hotspot is the top-left corner, so the tip sits there.
    std::vector<V2> arrow = {v2(4, 4), v2(4, 46), v2(15, 36), v2(24, 56), v2(33, 52), v2(24, 33), v2(39, 32)};
    std::vector<PART> parts = {part_polygon(arrow, rgb8(250, 250, 255), 1.0f)};
    parts[0].gloss = 0.2f;
    draw_parts(c, parts, 2.5f, pal::outline);
    return c;
}

static void draw_title(CANVAS &c, float x, float y, float scale, const char *text, RGBA fill) {
    // Thick strokes drawn twice: a dark rim, then the fill.
    draw_text(c, x, y, scale, text, pal::outline, 3.6f);
    // This pass has to come second. The wider dark strokes stay visible only where the narrower
    // fill does not cover them.
    draw_text(c, x, y, scale, text, fill, 2.0f);
}

static CANVAS gui_logo() {
    CANVAS c(512, 128);
    draw_parts(c, {part_circle(62, 64, 42, rgb8(246, 168, 76))}, 4, pal::outline);
    // The eyes get their own call because they take no outline, while the head needs one of 4
    // pixels.
    draw_parts(c, {part_ellipse(50, 56, 6, 10, pal::outline), part_ellipse(76, 56, 6, 10, pal::outline)}, 0,
               pal::outline);
    draw_title(c, 126, 34, 9.0f, "PINDREL", rgb8(255, 214, 110));
    return c;
}

// The shared speech bubble for a 128-pixel cell, with its tail at the lower left. It is opaque, so
// each emoticon draws it first and its own contents after it.
static void bubble(CANVAS &c, float x, float y) {
    std::vector<PART> parts = {
        part_circle(x + 64, y + 58, 50, rgb8(252, 252, 255)),
        part_polygon({v2(x + 26, y + 84), v2(x + 52, y + 100), v2(x + 14, y + 120)}, rgb8(252, 252, 255), 2)};
    for (PART &p : parts)
        p.gloss = 0.15f;
    draw_parts(c, parts, 4, pal::outline);
}

// Draws only the head. Callers add eyes and mouth afterwards, and they centre it on (64, 58), the
// same point as the bubble's circle.
static void face(CANVAS &c, float cx, float cy, float r, RGBA colour) {
    draw_parts(c, {part_circle(cx, cy, r, colour)}, 3, pal::outline);
}

static CANVAS emoticons_sheet() {
    CANVAS c(512, 512);
    using namespace pal;
    // Cells are numbered row by row, four to a row. Index 14 gives column 2 and row 3, so its
    // corner is at (256, 384).
    auto cell = [](int i, float &x, float &y) {
        x = (i % 4) * 128.0f;
        y = (i / 4) * 128.0f;
    };
    float x, y;
    RGBA ink = outline, skin = rgb8(250, 200, 90);
    // 0 oop: an embarrassed face with a sweat bead
    cell(0, x, y);
    bubble(c, x, y);
    face(c, x + 64, y + 58, 30, skin);
    draw_parts(c,
               {part_ellipse(x + 54, y + 54, 3.5f, 6, ink), part_ellipse(x + 74, y + 54, 3.5f, 6, ink),
                part_circle(x + 64, y + 72, 5, ink)},
               0, ink);
    draw_parts(c, {part_ellipse(x + 90, y + 40, 5, 8, cyan)}, 2, ink);
    // 1 exclamation
    cell(1, x, y);
    bubble(c, x, y);
    draw_parts(c, {part_capsule(x + 64, y + 28, x + 64, y + 66, 8, red), part_circle(x + 64, y + 84, 8, red)},
               3, ink);
    // 2 hearts
    cell(2, x, y);
    bubble(c, x, y);
    draw_heart(c, x + 24, y + 26, 50, red, 3);
    draw_heart(c, x + 62, y + 44, 40, rgb8(255, 120, 150), 3);
    // 3 drop
    cell(3, x, y);
    bubble(c, x, y);
    draw_parts(
        c,
        {PART{[=](float px, float py) {
                  // The triangle's base lies 6 pixels above the circle's centre, where the circle
                  // is about 19 pixels wide on each side, the same as the triangle, so the two
                  // meet without a step. The temporary vector lives until the whole return
                  // expression is done, so its data pointer stays valid during the call.
                  return std::min(
                      sd_circle(px, py, x + 64, y + 70, 20),
                      sd_polygon(
                          px, py,
                          std::vector<V2>{v2(x + 64, y + 24), v2(x + 83, y + 64), v2(x + 45, y + 64)}.data(),
                          3));
              },
              x + 44, y + 24, x + 84, y + 90, cyan}},
        3, ink);
    // 4 dotdot: also the chat indicator
    cell(4, x, y);
    bubble(c, x, y);
    draw_parts(c,
               {part_circle(x + 40, y + 60, 8, ink), part_circle(x + 64, y + 60, 8, ink),
                part_circle(x + 88, y + 60, 8, ink)},
               0, ink);
    // 5 music1, 6 music2
    for (int k = 0; k < 2; k++) {
        cell(5 + k, x, y);
        bubble(c, x, y);
        std::vector<PART> n;
        if (k == 0) {
            n = {
                part_ellipse(x + 56, y + 80, 13, 10, rgb8(150, 90, 230)),
                part_capsule(x + 67, y + 80, x + 67, y + 28, 3.5f, rgb8(150, 90, 230)),
                part_polygon({v2(x + 67, y + 26), v2(x + 88, y + 40), v2(x + 86, y + 50), v2(x + 67, y + 40)},
                             rgb8(150, 90, 230), 1)};
        } else {
            RGBA m = rgb8(90, 150, 240);
            n = {part_ellipse(x + 44, y + 82, 12, 9, m), part_ellipse(x + 84, y + 74, 12, 9, m),
                 part_capsule(x + 54, y + 82, x + 54, y + 32, 3.5f, m),
                 part_capsule(x + 94, y + 74, x + 94, y + 24, 3.5f, m),
                 part_box(x + 74, y + 28, 21, 6, 2, m, -0.2f)};
        }
        draw_parts(c, n, 3, ink);
    }
    // 7 ghost
    cell(7, x, y);
    bubble(c, x, y);
    {
        std::vector<V2> g = {v2(x + 40, y + 56)};
        for (int i = 0; i <= 12; i++) {
            // Half a turn starting at pi. As y grows downwards, this arc goes over the top from
            // left to right and forms the head. The points after it zigzag back to the left in
            // 8-pixel steps to make the hem.
            float a = 3.14159f + i * 3.14159f / 12;
            g.push_back(v2(x + 64 + std::cos(a) * 24, y + 56 + std::sin(a) * 26));
        }
        g.push_back(v2(x + 88, y + 90));
        g.push_back(v2(x + 80, y + 82));
        g.push_back(v2(x + 72, y + 90));
        g.push_back(v2(x + 64, y + 82));
        g.push_back(v2(x + 56, y + 90));
        g.push_back(v2(x + 48, y + 82));
        g.push_back(v2(x + 40, y + 90));
        draw_parts(c, {part_polygon(g, rgb8(220, 230, 250), 2)}, 3, ink);
        draw_parts(c, {part_ellipse(x + 56, y + 54, 4, 6, ink), part_ellipse(x + 72, y + 54, 4, 6, ink)}, 0,
                   ink);
    }
    // 8 sushi
    cell(8, x, y);
    bubble(c, x, y);
    draw_parts(c,
               {part_box(x + 64, y + 70, 30, 16, 8, rgb8(250, 250, 245)),
                part_box(x + 64, y + 52, 32, 10, 8, rgb8(250, 128, 90)),
                part_box(x + 64, y + 70, 8, 17, 1, rgb8(50, 70, 50))},
               3, ink);
    // 9 splatpib
    cell(9, x, y);
    bubble(c, x, y);
    face(c, x + 64, y + 58, 30, skin);
    {
        RNG rng(9);
        std::vector<PART> sp = {part_circle(x + 58, y + 52, 14, red)};
        for (int i = 0; i < 6; i++) {
            float a = rng.range(0, 6.283f);
            sp.push_back(
                part_circle(x + 58 + std::cos(a) * 20, y + 52 + std::sin(a) * 20, rng.range(3, 6), red));
        }
        draw_parts(c, sp, 2, ink);
        // Painted after the splat so that it stays visible. Only the right eye is drawn, as the
        // left one would lie under the red blob.
        draw_parts(c,
                   {part_ellipse(x + 76, y + 56, 3.5f, 6, ink),
                    part_capsule(x + 54, y + 76, x + 74, y + 74, 2.5f, ink)},
                   0, ink);
    }
    // 10 devilpib
    cell(10, x, y);
    bubble(c, x, y);
    {
        RGBA d = rgb8(190, 70, 200);
        draw_parts(c,
                   {part_polygon({v2(x + 40, y + 40), v2(x + 36, y + 18), v2(x + 54, y + 32)}, red, 1),
                    part_polygon({v2(x + 88, y + 40), v2(x + 92, y + 18), v2(x + 74, y + 32)}, red, 1),
                    part_circle(x + 64, y + 60, 30, d)},
                   3, ink);
        draw_parts(c,
                   {part_polygon({v2(x + 48, y + 50), v2(x + 60, y + 56), v2(x + 50, y + 60)}, ink, 1),
                    part_polygon({v2(x + 80, y + 50), v2(x + 68, y + 56), v2(x + 78, y + 60)}, ink, 1),
                    PART{[=](float px, float py) {
                             // A ring band cut by a half plane. The second value is negative only
                             // below y + 66, and taking the larger one keeps just the lower arc,
                             // which makes the grin. The top of the ring at y + 50 gives 16 and so
                             // falls outside.
                             return std::max(std::fabs(sd_circle(px, py, x + 64, y + 64, 14)) - 2.5f,
                                             y + 66 - py);
                         },
                         x + 48, y + 64, x + 80, y + 82, ink}},
                   0, ink);
    }
    // 11 zomg
    cell(11, x, y);
    bubble(c, x, y);
    face(c, x + 64, y + 58, 30, skin);
    draw_parts(c, {part_circle(x + 53, y + 50, 8, white), part_circle(x + 75, y + 50, 8, white)}, 2.5f, ink);
    draw_parts(c,
               {part_circle(x + 53, y + 50, 3, ink), part_circle(x + 75, y + 50, 3, ink),
                part_ellipse(x + 64, y + 74, 8, 10, ink)},
               0, ink);
    // 12 zzz
    cell(12, x, y);
    bubble(c, x, y);
    draw_title(c, x + 30, y + 54, 5.0f, "Z", rgb8(140, 170, 255));
    draw_title(c, x + 58, y + 36, 4.0f, "Z", rgb8(140, 170, 255));
    draw_title(c, x + 82, y + 24, 3.0f, "Z", rgb8(140, 170, 255));
    // 13 blank1 and 15 blank2 stay empty.
    // 14 deadpib
    cell(14, x, y);
    bubble(c, x, y);
    face(c, x + 64, y + 58, 30, rgb8(170, 170, 180));
    for (int e = 0; e < 2; e++) {
        // The two crosses sit at x + 52 and x + 76, 12 pixels either side of the face's centre.
        float ex = x + 52 + e * 24, ey = y + 52;
        draw_parts(c,
                   {part_capsule(ex - 6, ey - 6, ex + 6, ey + 6, 2.5f, ink),
                    part_capsule(ex + 6, ey - 6, ex - 6, ey + 6, 2.5f, ink)},
                   0, ink);
    }
    draw_parts(c, {part_capsule(x + 54, y + 76, x + 74, y + 76, 2.5f, ink)}, 0, ink);
    return c;
}

static CANVAS browse_icons() {
    // Four cells of 32 pixels: the lock in the first, the heart in the second and the triangle in
    // the fourth, while the third stays empty. The lock's shackle is a ring cut off below y = 14,
    // where the body covers its ends.
    CANVAS c(128, 32);
    // lock
    draw_parts(
        c,
        {PART{[](float x, float y) { return std::max(std::fabs(sd_circle(x, y, 16, 13, 7)) - 2.2f, y - 14); },
              7, 4, 25, 14, pal::metal},
         part_box(16, 20, 10, 8, 2, pal::gold)},
        2, pal::outline);
    draw_heart(c, 34, 2, 28, pal::red, 2);
    // unpure: a warning triangle
    draw_parts(c, {part_polygon({v2(112, 5), v2(123.5f, 27), v2(100.5f, 27)}, rgb8(255, 170, 50), 1.5f)}, 2,
               pal::outline);
    draw_text(c, 110, 10, 2.3f, "!", pal::outline, 1.2f);
    return c;
}

// Light, seamless: the console darkens it to a fifth.
static CANVAS console_bg() {
    CANVAS c(128, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            float n = fbm2(x / 16.0f, y / 16.0f, 77, 3, 8);
            // The stripe repeats every 32 units of x + 2 * y. A tile is 128 units across and 2 *
            // 64 = 128 down, four whole periods each way, so the stripes join at every edge.
            // Another size or slope has to keep that whole number.
            float stripe = 0.5f + 0.5f * std::sin((x + 2 * y) * 6.2831853f / 32.0f);
            float v = 0.78f + 0.12f * n + 0.06f * stripe;
            canvas_set(c, x, y, rgba(v * 0.96f, v * 0.98f, v, 1));
        }
    return c;
}

static CANVAS console_bar() {
    CANVAS c(128, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++) {
            float t = y / 31.0f;
            // Brightness falls from 0.95 in the top row to 0.55 in the bottom one, and dividing by
            // 31 makes the last row land exactly on the end value. The ripple has a period of 16
            // pixels, eight to the width, so the bar repeats sideways without a seam.
            float v = 0.95f - 0.4f * t + 0.04f * std::sin(x * 6.2831853f / 16.0f);
            canvas_set(c, x, y, rgba(v, v * 0.97f, v * 0.9f, 1));
        }
    return c;
}

// Results are collected with a bitwise or, so one failed image does not stop the rest from being
// written, and a single failure is enough to return -1. The images do not depend on each other and
// can be written in any order.
int art_content_images(const ART_CONTEXT &ctx) {
    int err = 0;
    err |= art_write_png(ctx, "game.png", art_game_sheet());
    err |= art_write_png(ctx, "particles.png", particles_sheet());
    err |= art_write_png(ctx, "gui_cursor.png", gui_cursor());
    err |= art_write_png(ctx, "gui_logo.png", gui_logo());
    err |= art_write_png(ctx, "emoticons.png", emoticons_sheet());
    err |= art_write_png(ctx, "browse_icons.png", browse_icons());
    // The two console images are painted opaque on every pixel, so they are written without an
    // alpha channel, unlike the sheets above.
    err |= art_write_png(ctx, "console.png", console_bg(), false);
    err |= art_write_png(ctx, "console_bar.png", console_bar(), false);
    return err ? -1 : 0;
}
