// editor/*.png, debug_font.png and blob.png.
#include "art.h"
#include "game/client/content.h"
#include "game/entities.h"

// Paints the editor's small images, the debug font and the menus' border fade in memory, then
// writes each one out as a PNG. art_editor_images drives it: every painter returns a finished
// CANVAS of its own and none uses another's result. entities_sheet is the most involved, since it
// mixes drawn shapes with sprites cut from the game sheet by blit_sprite and small characters from
// draw_mini_pib.
static void draw_mini_pib(CANVAS &c, float cx, float cy, float r, RGBA body) {
    draw_parts(c, {part_circle(cx, cy, r, body)}, r * 0.12f, pal::outline);
    draw_parts(c,
               {part_ellipse(cx - r * 0.28f, cy - r * 0.12f, r * 0.12f, r * 0.22f, pal::outline),
                part_ellipse(cx + r * 0.28f, cy - r * 0.12f, r * 0.12f, r * 0.22f, pal::outline)},
               0, pal::outline);
}

static void blit_sprite(CANVAS &dst, const CANVAS &sheet, const char *sprite, float x, float y, float w,
                        float h, float alpha = 0.85f) {
    const CONTENT_SPRITE *s = content_sprite_find(sprite);
    // An unknown sprite name draws nothing, so the cell keeps only what was painted there before.
    if (!s)
        return;
    // Sprite positions and sizes count 32-pixel grid units; the blit needs pixels.
    int sx = s->x * 32, sy = s->y * 32, sw = s->w * 32, sh = s->h * 32;
    // Keep the aspect inside the box.
    float k = std::min(w / sw, h / sh);
    // The smaller scale wins and the spare room is split evenly. A 128x64 sprite in a 56x60 box
    // gets k = 0.4375, so it is drawn 56x28, moved down by 16.
    float dw = sw * k, dh = sh * k;
    canvas_blit(dst, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh, sheet, sx, sy, sw, sh, alpha);
}

static CANVAS entities_sheet() {
    CANVAS c(1024, 1024);
    CANVAS sheet = art_game_sheet();
    // Cells are 64 pixels, 16 to a row, so index 17 lands at (64, 64). Call this before drawing: x
    // and y are reused for every icon, and the fill lambdas copy their current values.
    auto cell = [](int index, float &x, float &y) {
        x = (index % 16) * 64.0f;
        y = (index / 16) * 64.0f;
    };
    float x, y;
    // Collision: translucent so the map art shows through.
    cell(1, x, y);
    canvas_fill(
        c, x, y, x + 64, y + 64,
        [=](float px, float py) { return sd_box(px, py, x + 32, y + 32, 32, 32, 0); },
        [=](float px, float py, float d) {
            // Distance is negative inside the box, so this picks a border 3 pixels wide.
            bool edge = d > -3;
            bool hatch = std::fmod(px - x + py - y, 16.0f) < 2.0f;
            return edge || hatch ? rgba(0.15f, 0.1f, 0.08f, 0.8f) : rgba(0.55f, 0.42f, 0.32f, 0.6f);
        });
    cell(2, x, y);
    canvas_fill(
        c, x, y, x + 64, y + 64,
        [=](float px, float py) { return sd_box(px, py, x + 32, y + 32, 32, 32, 0); },
        [=](float px, float py, float d) {
            return d > -3 ? rgba(0.4f, 0, 0, 0.85f) : rgba(0.9f, 0.15f, 0.1f, 0.6f);
        });
    draw_parts(c,
               {part_capsule(x + 18, y + 18, x + 46, y + 46, 4, pal::white),
                part_capsule(x + 46, y + 18, x + 18, y + 46, 4, pal::white)},
               2, pal::outline);
    cell(3, x, y);
    canvas_fill(
        c, x, y, x + 64, y + 64,
        [=](float px, float py) { return sd_box(px, py, x + 32, y + 32, 32, 32, 0); },
        [=](float px, float py, float d) {
            // Adding 64 keeps the fmod argument from going negative without shifting the stripes,
            // as 64 is a multiple of 16. An offset of -8 gives 56, remainder 8, no stripe; left
            // negative it would pass the < 6 test and fill the lower left half solid.
            bool stripe = std::fmod(px - x - (py - y) + 64, 16.0f) < 6.0f;
            return d > -3 ? rgba(0.05f, 0.08f, 0.2f, 0.85f)
                          : (stripe ? rgba(0.2f, 0.3f, 0.6f, 0.7f) : rgba(0.45f, 0.55f, 0.8f, 0.6f));
        });

    // Entities, one icon per code of the shared table.
    auto disc = [&](float px, float py, RGBA col) {
        canvas_fill_flat(
            c, px, py, px + 64, py + 64,
            [=](float qx, float qy) { return sd_circle(qx, qy, px + 32, py + 32, 29); },
            with_alpha(col, 0.35f));
    };
    const RGBA team_red = rgb8(232, 72, 72), team_blue = rgb8(70, 124, 236);
    cell(ENTITY_SPAWN, x, y);
    disc(x, y, pal::green);
    draw_mini_pib(c, x + 32, y + 34, 18, rgb8(250, 176, 80));
    cell(ENTITY_SPAWN_RED, x, y);
    disc(x, y, team_red);
    draw_mini_pib(c, x + 32, y + 34, 18, team_red);
    cell(ENTITY_SPAWN_BLUE, x, y);
    disc(x, y, team_blue);
    draw_mini_pib(c, x + 32, y + 34, 18, team_blue);
    cell(ENTITY_FLAGSTAND_RED, x, y);
    disc(x, y, team_red);
    blit_sprite(c, sheet, "flag_red", x + 4, y + 2, 56, 60);
    cell(ENTITY_FLAGSTAND_BLUE, x, y);
    disc(x, y, team_blue);
    blit_sprite(c, sheet, "flag_blue", x + 4, y + 2, 56, 60);
    // Pickups and weapons other than the ninja get no backing disc.
    cell(ENTITY_ARMOR_1, x, y);
    blit_sprite(c, sheet, "pickup_armor", x + 4, y + 4, 56, 56);
    cell(ENTITY_HEALTH_1, x, y);
    blit_sprite(c, sheet, "pickup_health", x + 4, y + 4, 56, 56);
    cell(ENTITY_WEAPON_SHOTGUN, x, y);
    blit_sprite(c, sheet, "weapon_shotgun_body", x + 2, y + 2, 60, 60);
    cell(ENTITY_WEAPON_GRENADE, x, y);
    blit_sprite(c, sheet, "weapon_grenade_body", x + 2, y + 2, 60, 60);
    cell(ENTITY_POWERUP_NINJA, x, y);
    disc(x, y, rgb8(150, 90, 230));
    blit_sprite(c, sheet, "pickup_ninja", x + 2, y + 2, 60, 60);
    cell(ENTITY_WEAPON_RIFLE, x, y);
    blit_sprite(c, sheet, "weapon_rifle_body", x + 2, y + 2, 60, 60);
    return c;
}

static CANVAS checker() {
    CANVAS c(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            canvas_set(c, x, y, ((x / 16) ^ (y / 16)) ? rgb8(150, 150, 156) : rgb8(196, 196, 202));
    return c;
}

static CANVAS panel_background() {
    CANVAS c(128, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            // The noise period of 8 matches 128 / 16, so the image repeats without a seam.
            float n = fbm2(x / 16.0f, y / 16.0f, 61, 3, 8);
            float v = 0.62f + 0.16f * n;
            canvas_set(c, x, y, rgba(v, v, v * 1.03f, 1));
        }
    return c;
}

static CANVAS editor_cursor() {
    CANVAS c(32, 32);
    // White, so the red "has a menu" tint shows; the tip is the top-left corner.
    draw_parts(c,
               {part_polygon({v2(2, 2), v2(2, 23), v2(8, 18), v2(12, 28), v2(16, 26), v2(12, 17), v2(19, 16)},
                             rgb8(255, 255, 255), 0.5f)},
               1.5f, pal::outline);
    return c;
}

// 16x16 cells of 16 pixels; each glyph is 8 pixels wide in the left half, white on transparency.
static CANVAS debug_font() {
    CANVAS c(256, 256);
    // Printable ASCII only; the other cells stay empty. The code itself picks the cell: 'A' is 65,
    // so column 1, row 4, at (16, 64).
    for (int ch = 32; ch < 127; ch++) {
        float x = (ch % 16) * 16.0f, y = (ch / 16) * 16.0f;
        draw_glyph(c, x + 1.5f, y + 3.0f, 1.2f, 1.25f, ch, pal::white, 1.15f);
    }
    return c;
}

// The menus' border fade: only the alpha counts, growing towards the edges.
static CANVAS blob() {
    CANVAS c(256, 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            // Sampling at pixel centres keeps the fade symmetric: columns 0 and 255 get the same
            // dx.
            float dx = std::fabs((x + 0.5f) / 256 - 0.5f) * 2, dy = std::fabs((y + 0.5f) / 256 - 0.5f) * 2;
            // The fourth-power norm gives a rounded square instead of a circle. At dx = dy = 0.5
            // it yields about 0.59, where the plain distance would be 0.71, so the clear middle
            // reaches further into the corners.
            float d = std::pow(std::pow(dx, 4.0f) + std::pow(dy, 4.0f), 0.25f);
            canvas_set(c, x, y, rgba(0, 0, 0, smoothstep(0.35f, 0.95f, d)));
        }
    return c;
}

// A failed write does not stop the later ones; the results are OR-ed together, and any nonzero one
// makes the whole call return -1.
int art_editor_images(const ART_CONTEXT &ctx) {
    int err = 0;
    err |= art_write_png(ctx, "editor/checker.png", checker(), false);
    err |= art_write_png(ctx, "editor/background.png", panel_background(), false);
    err |= art_write_png(ctx, "editor/cursor.png", editor_cursor());
    err |= art_write_png(ctx, "editor/entities.png", entities_sheet());
    err |= art_write_png(ctx, "debug_font.png", debug_font());
    err |= art_write_png(ctx, "blob.png", blob());
    return err ? -1 : 0;
}
