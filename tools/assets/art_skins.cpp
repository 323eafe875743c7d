// skins/*.png: 256x128 RGBA in the 8x4 grid of pib parts, described by datasrc/skins/skins.txt.
#include "art.h"

#include <cstdio>
#include <cstring>

struct SKIN_LOOK {
    char name[32];
    RGBA body, feet, pattern_colour;
    char pattern[16];
};

static const float R = 42.0f;   // body radius in its 96-pixel cell

static float body_pattern(const SKIN_LOOK &s, float dx, float dy) {
    // How much of the pattern colour covers a body point (dx, dy from the centre, in pixels).
    if (std::strcmp(s.pattern, "stripes") == 0) {
        float v = std::sin(dx * 0.22f + std::sin(dy * 0.09f) * 1.2f);
        return smoothstep(0.72f, 0.82f, v) * smoothstep(-R * 0.1f, R * 0.3f, std::fabs(dx));
    }
    if (std::strcmp(s.pattern, "spots") == 0) {
        static const float spots[][3] = {{-18, -20, 7}, {14, -24, 5}, {24, 4, 8},
                                         {-26, 10, 6},  {2, 22, 7},   {-4, -2, 4}};
        float cov = 0;
        for (auto &sp : spots)
            cov = std::max(cov, clampf(0.5f - sd_circle(dx, dy, sp[0], sp[1], sp[2]), 0.f, 1.f));
        return cov;
    }
    if (std::strcmp(s.pattern, "belly") == 0)
        return clampf(0.5f - sd_ellipse(dx, dy, 0, 26, 24, 15), 0.f, 1.f);
    if (std::strcmp(s.pattern, "band") == 0)
        return smoothstep(-0.6f, 0.6f, 5.0f - std::fabs(dy + 16 + dx * 0.1f));
    return 0.0f;
}

static RGBA body_colour(const SKIN_LOOK &s, float dx, float dy) {
    RGBA col = mix(s.body, s.pattern_colour, body_pattern(s, dx, dy));
    float d = std::hypot(dx, dy) / R;
    // Flat in the middle so the base tone dominates; the rim darkens more towards the bottom right.
    float lean = clampf((dx * 0.45f + dy * 0.9f) / R, -1.0f, 1.0f);
    float rim = smoothstep(0.62f, 1.0f, d);
    float f = 1.0f - rim * (0.2f + 0.14f * lean);
    col = shade(col, f);
    float glint = clampf(0.5f - sd_ellipse(dx, dy, -15, -19, 12, 7.5f) / 3.0f, 0.0f, 1.0f);
    col = mix(col, rgba(1, 1, 1, 1), glint * 0.45f);
    col.a = 1.0f;
    return col;
}

static void draw_eye(CANVAS &c, float x, float y, int kind, RGBA ink) {
    // One eye per cell, the left one; the renderer mirrors it for the right. The nose is to the right.
    float cx = x + 14, cy = y + 16;
    RGBA white = rgb8(255, 255, 255);
    auto fill = [&](const SDF &sdf, RGBA col) { canvas_fill_flat(c, x, y, x + 32, y + 32, sdf, col); };
    switch (kind) {
    case 0:   // normal
        fill([=](float px, float py) { return sd_ellipse(px, py, cx, cy, 5.5f, 9.0f); }, ink);
        fill([=](float px, float py) { return sd_circle(px, py, cx - 1.5f, cy - 4, 2.0f); }, white);
        break;
    case 1:   // angry: the brow slopes down towards the nose
        fill(
            [=](float px, float py) {
                return std::max(sd_ellipse(px, py, cx, cy + 1, 5.5f, 8.5f),
                                (cy - 5 + (px - cx) * 0.55f) - py);
            },
            ink);
        fill([=](float px, float py) { return sd_capsule(px, py, cx - 8, cy - 11, cx + 8, cy - 4, 1.6f); },
             ink);
        break;
    case 2:   // pain: squeezed shut, pointing at the nose
        fill(
            [=](float px, float py) {
                return std::min(sd_capsule(px, py, cx - 6, cy - 7, cx + 5, cy, 2.0f),
                                sd_capsule(px, py, cx + 5, cy, cx - 6, cy + 7, 2.0f));
            },
            ink);
        break;
    case 3:   // happy: an upward arc
        fill(
            [=](float px, float py) {
                return std::max(std::fabs(sd_circle(px, py, cx, cy + 5, 7.0f)) - 2.0f, py - (cy + 4));
            },
            ink);
        break;
    case 4:   // dead: a cross
        fill(
            [=](float px, float py) {
                return std::min(sd_capsule(px, py, cx - 6, cy - 6, cx + 6, cy + 6, 2.0f),
                                sd_capsule(px, py, cx + 6, cy - 6, cx - 6, cy + 6, 2.0f));
            },
            ink);
        break;
    default:   // surprise: wide open with a small pupil
        fill([=](float px, float py) { return sd_circle(px, py, cx, cy, 9.0f); }, ink);
        fill([=](float px, float py) { return sd_circle(px, py, cx, cy, 6.8f); }, white);
        fill([=](float px, float py) { return sd_circle(px, py, cx + 1, cy + 1, 3.2f); }, ink);
        break;
    }
}

static CANVAS skin_image(const SKIN_LOOK &s) {
    CANVAS c(256, 128);
    RGBA ink = rgb8(24, 18, 28);
    // Body and its outline: the outline cell holds the same disc grown by a dark rim.
    canvas_fill(
        c, 0, 0, 96, 96, [](float x, float y) { return sd_circle(x, y, 48, 48, R); },
        [&](float x, float y, float) { return body_colour(s, x - 48, y - 48); });
    canvas_fill_flat(
        c, 96, 0, 192, 96, [](float x, float y) { return sd_circle(x, y, 144, 48, R + 3.5f); }, ink);
    // Hand and its outline.
    canvas_fill(
        c, 192, 0, 224, 32, [](float x, float y) { return sd_circle(x, y, 208, 16, 10.5f); },
        [&](float x, float y, float) { return shade(s.body, 1.05f - 0.2f * clampf((y - 6) / 20, 0, 1)); });
    canvas_fill_flat(
        c, 224, 0, 256, 32, [](float x, float y) { return sd_circle(x, y, 240, 16, 13.5f); }, ink);
    // Feet: a rounded shoe with a flat sole, light so the feet colour shows through.
    auto foot = [](float x, float y, float ox, float oy, float grow) {
        return std::max(sd_ellipse(x, y, ox + 32, oy + 20, 18 + grow, 10 + grow), y - (oy + 27.5f + grow));
    };
    canvas_fill(
        c, 192, 32, 256, 64, [&](float x, float y) { return foot(x, y, 192, 32, 0); },
        [&](float x, float y, float d) {
            float t = clampf((y - 42) / 18, 0, 1);
            RGBA col = shade(s.feet, 1.0f - 0.18f * t);
            float glint = clampf(0.5f - sd_ellipse(x, y, 218, 46, 7, 3) / 2.0f, 0.0f, 1.0f);
            col = mix(col, rgba(1, 1, 1, 1), glint * 0.6f);
            col.a = 1;
            return col;
        });
    canvas_fill_flat(
        c, 192, 64, 256, 96, [&](float x, float y) { return foot(x, y, 192, 64, 3.5f); }, ink);
    for (int e = 0; e < 6; e++)
        draw_eye(c, 64 + e * 32.0f, 96,
                 e == 0 ? 0 : (e == 1 ? 1 : (e == 2 ? 2 : (e == 3 ? 3 : (e == 4 ? 4 : 5)))), ink);
    return c;
}

// The looks of datasrc/skins/skins.txt in file order; -1 (with a message) when one does not parse.
static int read_skin_looks(const ART_CONTEXT &ctx, std::vector<SKIN_LOOK> &looks) {
    std::string path = ctx.source_dir + "/datasrc/skins/skins.txt";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "pindrel-assets: cannot read %s\n", path.c_str());
        return -1;
    }
    char line[256];
    int err = 0, line_no = 0;
    while (std::fgets(line, sizeof(line), f)) {
        line_no++;
        if (line[0] == '#' || line[0] == '\n')
            continue;
        SKIN_LOOK s{};
        int b[3], ft[3], p[3];
        if (std::sscanf(line, "%31s %d %d %d %d %d %d %15s %d %d %d", s.name, &b[0], &b[1], &b[2], &ft[0],
                        &ft[1], &ft[2], s.pattern, &p[0], &p[1], &p[2]) != 11) {
            std::fprintf(stderr, "%s:%d: expected name, body, feet, pattern, colour\n", path.c_str(),
                         line_no);
            err = -1;
            continue;
        }
        s.body = rgb8(b[0], b[1], b[2]);
        s.feet = rgb8(ft[0], ft[1], ft[2]);
        s.pattern_colour = rgb8(p[0], p[1], p[2]);
        looks.push_back(s);
    }
    std::fclose(f);
    return err != 0 || looks.empty() ? -1 : 0;
}

int art_skins(const ART_CONTEXT &ctx) {
    std::vector<SKIN_LOOK> looks;
    int err = read_skin_looks(ctx, looks);
    for (const SKIN_LOOK &s : looks)
        err |= art_write_png(ctx, std::string("skins/") + s.name + ".png", skin_image(s));
    return err != 0 || looks.empty() ? -1 : 0;
}

// Each output pixel is the mean of a 2x2 block: bilinear sampling at exactly half the size.
static CANVAS canvas_half(const CANVAS &src) {
    CANVAS out(src.w / 2, src.h / 2);
    canvas_blit(out, 0, 0, (float)out.w, (float)out.h, src, 0, 0, src.w, src.h);
    return out;
}

// The first skin's pib as the game puts it together from the skin's parts, looking right.
static CANVAS pib_picture(const CANVAS &skin, int size) {
    CANVAS c(size, size);
    float w = (float)size, body = w * 0.8f;
    float cx = w * 0.5f, cy = w * 0.44f;
    float foot_w = body * 0.62f, foot_h = foot_w * 0.5f;
    float feet[2][2] = {{cx - body * 0.2f, w * 0.77f}, {cx + body * 0.18f, w * 0.79f}};
    // Outlines first, back foot, body, front foot; then the fills in the same order.
    for (int pass = 0; pass < 2; pass++) {
        int foot_y = pass == 0 ? 64 : 32;
        canvas_blit(c, feet[0][0] - foot_w / 2, feet[0][1] - foot_h / 2, foot_w, foot_h, skin, 192, foot_y,
                    64, 32, 1.0f, pass == 0 ? RGBA{1, 1, 1, 1} : RGBA{0.82f, 0.82f, 0.82f, 1});
        canvas_blit(c, cx - body / 2, cy - body / 2, body, body, skin, pass == 0 ? 96 : 0, 0, 96, 96);
        canvas_blit(c, feet[1][0] - foot_w / 2, feet[1][1] - foot_h / 2, foot_w, foot_h, skin, 192, foot_y,
                    64, 32);
    }
    float eye = body / 3.0f, eye_x = cx + body * 0.1f, eye_y = cy - body * 0.08f;
    canvas_blit_rotated(c, eye_x - eye * 0.42f, eye_y, eye, eye, 0.0f, skin, 64, 96, 32, 32);
    canvas_blit_rotated(c, eye_x + eye * 0.42f, eye_y, eye, eye, 0.0f, skin, 64, 96, 32, 32, RGBA{1, 1, 1, 1},
                        true);
    return c;
}

int art_icons(const ART_CONTEXT &ctx) {
    std::vector<SKIN_LOOK> looks;
    if (read_skin_looks(ctx, looks) != 0)
        return -1;
    CANVAS skin = skin_image(looks[0]);
    int err = 0;
    for (int size : {48, 64, 128, 256}) {
        // Drawn at four times the size and halved twice, so small sizes stay smooth.
        CANVAS icon = canvas_half(canvas_half(pib_picture(skin, size * 4)));
        char name[64];
        std::snprintf(name, sizeof(name), "hicolor/%dx%d/apps/pindrel.png", size, size);
        err |= art_write_png(ctx, name, icon);
    }
    return err;
}
