/*
 * Rasterises antialiased vector shapes, line-font text, noise and sprites into a float RGBA
 * canvas, and moves canvases to and from PNG. Shapes are signed distance functions, negative
 * inside; the part_* builders pair one with its bounds and colour, and canvas_fill turns distance
 * into coverage and hands each touched pixel to canvas_blend. Pixels are held with colour
 * premultiplied by alpha, while RGBA arguments and PNG files carry straight colour, so code that
 * crosses that border multiplies or divides by alpha. Blending, blitting and blurring all rely on
 * the premultiplied form.
 */
#include "canvas.h"

#include "engine/client/image.h"

#include <cstdio>
#include <cstring>

float sd_circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// On an axis the estimate is exact: with rx = 10, ry = 5 and a point 12 right of the centre, k0 =
// 1.2 and k1 = 0.12, giving 1.2 * 0.2 / 0.12 = 2. Both radii must be non-zero because they are
// divisors.
float sd_ellipse(float x, float y, float cx, float cy, float rx, float ry) {
    // Scaled-circle distance corrected by the gradient length: exact enough for antialiasing.
    float px = (x - cx) / rx, py = (y - cy) / ry;
    float k0 = std::hypot(px, py);
    float k1 = std::hypot(px / rx, py / ry);
    // At the centre k0 and k1 both vanish and the quotient below would be 0/0, so the distance to
    // the nearest edge, the smaller radius, is returned instead.
    if (k1 < 1e-6f)
        return -std::min(rx, ry);
    return k0 * (k0 - 1.0f) / k1;
}

// hx and hy are half extents that already include the corner radius r: the box is shrunk by r,
// measured, then grown back. With hx = 10, hy = 5, r = 2, a point 12 right of the centre has qx =
// 4 and qy = -3, so the result is 4 + 0 - 2 = 2.
float sd_box(float x, float y, float cx, float cy, float hx, float hy, float r, float angle) {
    float dx = x - cx, dy = y - cy;
    // Turning the point by -angle about the centre is the same as turning the box by angle, and
    // lets the rest of the function stay axis-aligned.
    if (angle != 0.0f) {
        float c = std::cos(angle), s = std::sin(angle);
        float rx = dx * c + dy * s, ry = -dx * s + dy * c;
        dx = rx;
        dy = ry;
    }
    float qx = std::fabs(dx) - hx + r, qy = std::fabs(dy) - hy + r;
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    // The first term is the distance for points outside the shrunk box and is 0 inside it; the
    // second is the negative depth inside and 0 outside.
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float sd_capsule(float x, float y, float ax, float ay, float bx, float by, float r) {
    float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
    float len2 = bax * bax + bay * bay;
    // h is the position of the closest point along the segment, 0 at a and 1 at b. When both ends
    // coincide len2 is 0, and h = 0 turns the capsule into a circle around a.
    float h = len2 > 0 ? clampf((pax * bax + pay * bay) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(pax - bax * h, pay - bay * h) - r;
}

// Takes the nearest edge for the magnitude and counts crossings for the sign. Needs at least one
// vertex, since v[0] seeds the distance, and neighbouring vertices must differ because the squared
// edge length is a divisor. The last vertex joins back to the first.
float sd_polygon(float x, float y, const V2 *v, int n) {
    float d = (x - v[0].x) * (x - v[0].x) + (y - v[0].y) * (y - v[0].y);
    float s = 1.0f;
    for (int i = 0, j = n - 1; i < n; j = i, i++) {
        float ex = v[j].x - v[i].x, ey = v[j].y - v[i].y;
        float wx = x - v[i].x, wy = y - v[i].y;
        float t = clampf((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        float bx = wx - ex * t, by = wy - ey * t;
        // Squared distances are compared so that a single square root at the end is enough.
        d = std::min(d, bx * bx + by * by);
        bool c1 = y >= v[i].y, c2 = y<v[j].y, c3 = ex * wy> ey * wx;
        // One test matches edges crossing the point's horizontal line in one direction, the other
        // those crossing the opposite way. Each match flips the sign, so an odd count means inside
        // and the winding order of the vertices doesn't matter.
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3))
            s = -s;
    }
    return s * std::sqrt(d);
}

// Source-over compositing: col is straight colour, so it is multiplied by the effective alpha
// here, while the stored pixel is already premultiplied. Blending at a = 0.5 over an opaque pixel
// gives alpha 0.5 + 1 * 0.5 = 1. Pixels off the canvas are ignored, so callers may overshoot.
void canvas_blend(CANVAS &c, int x, int y, RGBA col, float coverage) {
    if (x < 0 || y < 0 || x >= c.w || y >= c.h)
        return;
    float a = clampf(col.a * coverage, 0.0f, 1.0f);
    if (a <= 0.0f)
        return;
    float *p = c.at(x, y);
    p[0] = col.r * a + p[0] * (1 - a);
    p[1] = col.g * a + p[1] * (1 - a);
    p[2] = col.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
}

// Replaces the pixel rather than blending, so a transparent col erases what was there.
void canvas_set(CANVAS &c, int x, int y, RGBA col) {
    if (x < 0 || y < 0 || x >= c.w || y >= c.h)
        return;
    float *p = c.at(x, y);
    p[0] = col.r * col.a;
    p[1] = col.g * col.a;
    p[2] = col.b * col.a;
    p[3] = col.a;
}

// Undoes the premultiplication to return straight colour. It makes no range check of its own,
// unlike canvas_set. Zero alpha has no recoverable colour and would divide by zero, hence the
// early return.
RGBA canvas_get(const CANVAS &c, int x, int y) {
    const float *p = c.at(x, y);
    if (p[3] <= 0.0f)
        return RGBA{0, 0, 0, 0};
    return RGBA{p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

// The box limits the work and must enclose the shape, because anything beyond it by more than the
// small margin is cut off. The colour callback runs just for pixels with some coverage and also
// receives the distance, which lets it shade by depth.
void canvas_fill(CANVAS &c, float x0, float y0, float x1, float y1, const SDF &sdf,
                 const std::function<RGBA(float, float, float)> &colour) {
    // Coverage reaches half a pixel outside the edge, so the box is widened by a pixel before
    // clipping to the canvas. An inverted box leaves the loops with nothing to do.
    int ix0 = std::max(0, (int)std::floor(x0) - 1), iy0 = std::max(0, (int)std::floor(y0) - 1);
    int ix1 = std::min(c.w - 1, (int)std::ceil(x1) + 1), iy1 = std::min(c.h - 1, (int)std::ceil(y1) + 1);
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            // Distances are sampled at pixel centres. The edge becomes a ramp one pixel wide: d =
            // -0.5 gives full coverage, d = 0 gives half, d = 0.5 gives none.
            float px = x + 0.5f, py = y + 0.5f;
            float d = sdf(px, py);
            float cov = clampf(0.5f - d, 0.0f, 1.0f);
            if (cov > 0.0f)
                canvas_blend(c, x, y, colour(px, py, d), cov);
        }
}

void canvas_fill_flat(CANVAS &c, float x0, float y0, float x1, float y1, const SDF &sdf, RGBA colour) {
    canvas_fill(c, x0, y0, x1, y1, sdf, [&](float, float, float) { return colour; });
}

// The parameters are captured by value because the PART outlives this call; the same holds for the
// other builders.
PART part_circle(float cx, float cy, float r, RGBA colour) {
    return PART{
        [=](float x, float y) { return sd_circle(x, y, cx, cy, r); }, cx - r, cy - r, cx + r, cy + r, colour};
}

PART part_ellipse(float cx, float cy, float rx, float ry, RGBA colour) {
    return PART{[=](float x, float y) { return sd_ellipse(x, y, cx, cy, rx, ry); },
                cx - rx,
                cy - ry,
                cx + rx,
                cy + ry,
                colour};
}

PART part_box(float cx, float cy, float hx, float hy, float r, RGBA colour, float angle) {
    // A rotated box gets the half diagonal as its extent on both axes, which encloses it at any
    // angle: half extents 3 and 4 give 5. Unrotated boxes keep their tight bounds.
    float e = angle != 0.0f ? std::hypot(hx, hy) : 0.0f;
    float ex = angle != 0.0f ? e : hx, ey = angle != 0.0f ? e : hy;
    return PART{[=](float x, float y) { return sd_box(x, y, cx, cy, hx, hy, r, angle); },
                cx - ex,
                cy - ey,
                cx + ex,
                cy + ey,
                colour};
}

PART part_capsule(float ax, float ay, float bx, float by, float r, RGBA colour) {
    return PART{[=](float x, float y) { return sd_capsule(x, y, ax, ay, bx, by, r); },
                std::min(ax, bx) - r,
                std::min(ay, by) - r,
                std::max(ax, bx) + r,
                std::max(ay, by) + r,
                colour};
}

// Subtracting round from the distance pushes the outline outwards and rounds its corners, so the
// bounds grow by the same amount.
PART part_polygon(const std::vector<V2> &pts, RGBA colour, float round) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const V2 &p : pts) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // The closure owns its own points, so the caller's vector may change or go away before the
    // part is drawn.
    std::vector<V2> copy = pts;
    return PART{
        [copy, round](float x, float y) { return sd_polygon(x, y, copy.data(), (int)copy.size()) - round; },
        x0 - round,
        y0 - round,
        x1 + round,
        y1 + round,
        colour};
}

void draw_part_shaded(CANVAS &c, const PART &p) {
    // The minimum of 1 keeps the division below finite for a part with no height.
    float top = p.y0, height = std::max(1.0f, p.y1 - p.y0);
    canvas_fill(c, p.x0, p.y0, p.x1, p.y1, p.sdf, [&](float, float y, float d) {
        // t runs from 0 at the top of the part's bounds to 1 at the bottom, so f falls from 1.12
        // to 0.80.
        float t = clampf((y - top) / height, 0.0f, 1.0f);
        // Lit from above: lighter top, darker bottom, a soft rim and a glossy band.
        float f = 1.12f - 0.32f * t;
        f *= 0.82f + 0.18f * smoothstep(0.0f, 3.0f, -d);
        RGBA col = shade(p.colour, f);
        // The highlight peaks at t = 0.22 and fades on both sides: 0.1 away the exponential is
        // exp(-0.6), about 0.55. A gloss of 0 removes it.
        float band = std::exp(-(t - 0.22f) * (t - 0.22f) * 60.0f) * p.gloss * smoothstep(0.5f, 3.0f, -d);
        col = mix(col, rgba(1, 1, 1, p.colour.a), band);
        // f can exceed 1 near the top, so the channels are brought back to 0..1 before blending.
        col.r = clampf(col.r, 0, 1);
        col.g = clampf(col.g, 0, 1);
        col.b = clampf(col.b, 0, 1);
        return col;
    });
}

// The outline goes down first as one filled silhouette of the outlined parts, then the parts are
// painted over it in vector order, later ones on top. What stays visible is the rim outside the
// parts, with no lines where they overlap. A translucent part lets the outline colour beneath it
// show through.
void draw_parts(CANVAS &c, const std::vector<PART> &parts, float outline, RGBA outline_colour) {
    if (outline > 0.0f) {
        // Starting inverted lets the first part set all four sides. If no part is outlined the box
        // stays inverted and the fill below draws nothing.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const PART &p : parts) {
            if (!p.outlined)
                continue;
            x0 = std::min(x0, p.x0);
            y0 = std::min(y0, p.y0);
            x1 = std::max(x1, p.x1);
            y1 = std::max(y1, p.y1);
        }
        canvas_fill_flat(
            c, x0 - outline, y0 - outline, x1 + outline, y1 + outline,
            [&](float x, float y) {
                // The smallest distance over the parts gives their union. Parts whose bounds are
                // more than outline + 2 away are skipped to save calls, since they are too far to
                // affect coverage; with none near, d stays huge and the pixel is left alone.
                float d = 1e9f;
                for (const PART &p : parts)
                    if (p.outlined && x >= p.x0 - outline - 2 && x <= p.x1 + outline + 2 &&
                        y >= p.y0 - outline - 2 && y <= p.y1 + outline + 2)
                        d = std::min(d, p.sdf(x, y));
                return d - outline;
            },
            outline_colour);
    }
    for (const PART &p : parts)
        draw_part_shaded(c, p);
}

// The line font: each glyph is polylines on a grid 0..4 wide, 0 (cap top) to 6 (baseline), 8 (descender).
// A polyline is a run of digit pairs "xy"; polylines are separated by spaces; a lone pair is a dot.
static const char *const line_font[95] = {
    "",                                   // space
    "2024 26",                            // !
    "1012 3032",                          // "
    "1016 3036 0242 0444",                // #
    "413010010213334445361605 2027",      // $
    "0640 0011 3546",                     // %
    "46130201102031220405162644",         // &
    "2022",                               // '
    "30212536",                           // (
    "10212516",                           // )
    "2125 0244 0442",                     // *
    "2125 0343",                          // +
    "2617",                               // ,
    "0343",                               // -
    "26",                                 // .
    "0640",                               // /
    "103041453616050110 3115",            // 0, slashed to tell it from O
    "112026 1636",                        // 1
    "01103041420646",                     // 2
    "01103041423313 334445361605",        // 3
    "36300444",                           // 4
    "400002324345361605",                 // 5
    "3010010516364544331304",             // 6
    "00404126",                           // 7
    "13020110304142331304051636454433",   // 8
    "4233130201103041453616",             // 9
    "22 26",                              // :
    "22 2617",                            // ;
    "400346",                             // <
    "0242 0444",                          // =
    "004306",                             // >
    "01103041422324 26",                  // ?
    "3424132232344441301001051646",       // @
    "060110304146 0343",                  // A
    "06003041423303 3344453606",          // B
    "4130100105163645",                   // C
    "06003041453606",                     // D
    "40000646 0333",                      // E
    "400006 0333",                        // F
    "41301001051636454323",               // G
    "0006 4046 0343",                     // H
    "1030 2026 1636",                     // I
    "1040 3035261605",                    // J
    "0006 400346",                        // K
    "000646",                             // L
    "0600224046",                         // M
    "06004640",                           // N
    "103041453616050110",                 // O
    "06003041423303",                     // P
    "103041453616050110 2446",            // Q
    "06003041423303 2346",                // R
    "413010010213334445361605",           // S
    "0040 2026",                          // T
    "000516364540",                       // U
    "002640",                             // V
    "0016233640",                         // W
    "0046 4006",                          // X
    "002340 2326",                        // Y
    "00400646",                           // Z
    "30101636",                           // [
    "0046",                               // backslash
    "10303616",                           // ]
    "122032",                             // ^
    "0747",                               // _
    "1021",                               // `
    "12324346 441405163645",              // a
    "0006 0312324345361605",              // b
    "4332120305163645",                   // c
    "4046 4332120305163645",              // d
    "044443321203051646",                 // e
    "4130201116 0232",                    // f
    "4332120304153544 4247381807",        // g
    "0006 0312324346",                    // h
    "20 2226",                            // i
    "30 3237281807",                      // j
    "0006 4204 1346",                     // k
    "10202536",                           // l
    "0206 03122326 23324346",             // m
    "0206 0312324346",                    // n
    "123243453616050312",                 // o
    "0208 0312324345361605",              // p
    "4248 4332120305163645",              // q
    "0206 04223243",                      // r
    "43321203143445361605",               // s
    "10152636 0232",                      // t
    "0205163645 4246",                    // u
    "022642",                             // v
    "0216233642",                         // w
    "0246 4206",                          // x
    "0204153544 4247381807",              // y
    "02420646",                           // z
    "30212213242536",                     // {
    "2028",                               // |
    "10212233242516",                     // }
    "03123443",                           // ~
};

// Decodes the glyph into polylines in canvas coordinates, then strokes each with the given weight.
// For 'v', "022642" becomes the points (0,2), (2,6) and (4,2), each scaled by sx and sy and offset
// by x and y.
void draw_glyph(CANVAS &c, float x, float y, float sx, float sy, int ch, RGBA colour, float weight) {
    // Keeps the index within the 95 table entries; everything outside 32..126 is drawn as a
    // question mark.
    if (ch < 32 || ch > 126)
        ch = '?';
    const char *g = line_font[ch - 32];
    std::vector<std::vector<V2>> lines(1);
    for (const char *p = g; *p;) {
        if (*p == ' ') {
            lines.emplace_back();
            p++;
            continue;
        }
        // Digits are consumed in pairs, so each run in the table must have an even length; an odd
        // one would make the step of 2 jump over the separator or the terminator.
        lines.back().push_back(v2(x + (p[0] - '0') * sx, y + (p[1] - '0') * sy));
        p += 2;
    }
    float r = weight * 0.5f;
    for (const auto &l : lines) {
        if (l.empty())
            continue;
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const V2 &p : l) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        canvas_fill_flat(
            c, x0 - r, y0 - r, x1 + r, y1 + r,
            [&](float px, float py) {
                // A lone point has no segment to stroke, so it becomes a dot, slightly wider than
                // the line to remain visible.
                if (l.size() == 1)
                    return sd_circle(px, py, l[0].x, l[0].y, r * 1.2f);
                // Taking the minimum over the segments strokes the polyline as one shape with
                // round joints, so a translucent colour doesn't build up where segments meet.
                // Separate polylines are blended one after another and do add up where they cross.
                float d = 1e9f;
                for (size_t i = 1; i < l.size(); i++)
                    d = std::min(d, sd_capsule(px, py, l[i - 1].x, l[i - 1].y, l[i].x, l[i].y, r));
                return d;
            },
            colour);
    }
}

float text_width(float scale, const char *text) { return std::strlen(text) * 5.5f * scale; }

// Returns the distance the pen moved, which corresponds to text_width. Text is walked byte by
// byte, so a multi-byte UTF-8 character shows as several question marks.
float draw_text(CANVAS &c, float x, float y, float scale, const char *text, RGBA colour, float weight) {
    float pen = x;
    for (const char *p = text; *p; p++) {
        // Strokes thicken with the scale but don't drop below the given weight: the factor is 1 up
        // to scale 1.25 and 4 at scale 5.
        draw_glyph(c, pen, y, scale, scale, (unsigned char)*p, colour, weight * std::max(1.0f, scale * 0.8f));
        pen += 5.5f * scale;
    }
    return pen - x;
}

// A PCG-style generator: a linear congruential step advances the state, then a xorshift and a
// rotation picked by the top five bits scramble the output. Equal starting states yield equal
// sequences, so adding or removing a call shifts every later value.
unsigned RNG::next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    unsigned x = (unsigned)(((state >> 18) ^ state) >> 27);
    unsigned rot = (unsigned)(state >> 59);
    // The mask keeps the left shift legal when rot is 0, as shifting a 32-bit value by 32 is
    // undefined.
    return (x >> rot) | (x << ((32 - rot) & 31));
}

// Keeps the upper 24 bits, which a float represents exactly, so the result runs from 0 up to but
// not including 1.
float RNG::uniform() { return (next() >> 8) * (1.0f / 16777216.0f); }
float RNG::range(float lo, float hi) { return lo + (hi - lo) * uniform(); }

// Hashes a grid point to a repeatable value from 0 to 1 inclusive. Unsigned arithmetic makes the
// overflow well defined and lets negative coordinates work.
static float lattice(int x, int y, unsigned seed) {
    unsigned h = (unsigned)x * 374761393u + (unsigned)y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / 16777215.0f;
}

// Value noise: hashes the four surrounding grid points and interpolates between them. A positive
// period makes the pattern repeat after that many grid cells; 0 or less leaves it unbounded.
float noise2(float x, float y, unsigned seed, int period) {
    int ix = (int)std::floor(x), iy = (int)std::floor(y);
    float fx = x - ix, fy = y - iy;
    // The remainder of a negative number is negative in C++, so the period is added and the
    // remainder taken again: with period 4, -1 becomes 3 and 4 becomes 0.
    auto wrap = [&](int v) { return period > 0 ? ((v % period) + period) % period : v; };
    // The smoothed weights have zero slope at both ends, which hides creases along the grid lines.
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = lattice(wrap(ix), wrap(iy), seed), b = lattice(wrap(ix + 1), wrap(iy), seed);
    float c = lattice(wrap(ix), wrap(iy + 1), seed), d = lattice(wrap(ix + 1), wrap(iy + 1), seed);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Sums octaves of doubling frequency and halving amplitude, then divides by the total amplitude to
// stay within 0..1; three octaves total 0.875. Needs at least one octave, otherwise norm is 0.
float fbm2(float x, float y, unsigned seed, int octaves, int period) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; i++) {
        sum += noise2(x, y, seed + i * 101u, period) * amp;
        norm += amp;
        x *= 2;
        y *= 2;
        // The coordinates have just doubled, so the period must too, or the finer octaves would
        // repeat at a different size than the first.
        if (period > 0)
            period *= 2;
        amp *= 0.5f;
    }
    return sum / norm;
}

void canvas_blit(CANVAS &dst, float dx, float dy, float dw, float dh, const CANVAS &src, int sx, int sy,
                 int sw, int sh, float alpha, RGBA tint) {
    // Folds alpha into the local copy of the tint, then passes the rectangle on by its centre with
    // no rotation.
    tint.a *= alpha;
    canvas_blit_rotated(dst, dx + dw / 2, dy + dh / 2, dw, dh, 0.0f, src, sx, sy, sw, sh, tint);
}

// Walks the destination pixels and maps each back into the source, so rotation and scaling leave
// no holes. The source rectangle must lie inside src, since samples are clamped to the rectangle
// and not to the canvas.
void canvas_blit_rotated(CANVAS &dst, float cx, float cy, float w, float h, float angle, const CANVAS &src,
                         int sx, int sy, int sw, int sh, RGBA tint, bool flip_x) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return;
    float ca = std::cos(angle), sa = std::sin(angle);
    // Half the diagonal reaches every corner of the quad at any angle.
    float ext = std::hypot(w, h) / 2;
    int x0 = std::max(0, (int)std::floor(cx - ext)), x1 = std::min(dst.w, (int)std::ceil(cx + ext));
    int y0 = std::max(0, (int)std::floor(cy - ext)), y1 = std::min(dst.h, (int)std::ceil(cy + ext));
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            float lx = dx * ca + dy * sa, ly = -dx * sa + dy * ca;   // into the quad's frame
            // Source coordinates put whole numbers at texel centres. For w = 16 and sw = 8, the
            // first pixel has lx = -7.5 and u = 0.03125 * 8 - 0.5 = -0.25. Pixels whose centre
            // falls outside the quad are skipped, so its edges are not antialiased.
            float u = (lx / w + 0.5f) * sw - 0.5f, v = (ly / h + 0.5f) * sh - 0.5f;
            if (u < -0.5f || v < -0.5f || u > sw - 0.5f || v > sh - 0.5f)
                continue;
            if (flip_x)
                u = sw - 1 - u;
            int iu = (int)std::floor(u), iv = (int)std::floor(v);
            float fu = u - iu, fv = v - iv;
            float acc[4] = {0, 0, 0, 0};
            // Bit 0 of k picks the left or right texel and bit 1 the upper or lower one. Clamping
            // repeats the rectangle's border texels, so neighbours on a shared sheet don't bleed
            // in.
            for (int k = 0; k < 4; k++) {
                int qx = std::min(std::max(iu + (k & 1), 0), sw - 1);
                int qy = std::min(std::max(iv + (k >> 1), 0), sh - 1);
                float wgt = ((k & 1) ? fu : 1 - fu) * ((k >> 1) ? fv : 1 - fv);
                const float *p = src.at(sx + qx, sy + qy);
                for (int ch = 0; ch < 4; ch++)
                    acc[ch] += p[ch] * wgt;
            }
            float a = acc[3] * tint.a;
            if (a <= 0)
                continue;
            float *p = dst.at(x, y);
            const float mul[3] = {tint.r, tint.g, tint.b};
            // acc is already premultiplied, so the colour is scaled by the tint and its alpha but
            // not by acc[3] again.
            for (int ch = 0; ch < 3; ch++)
                p[ch] = acc[ch] * mul[ch] * tint.a + p[ch] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
}

// Resets pixels to fully transparent. The rectangle is clipped: x = -3 with w = 5 clears columns 0
// and 1.
void canvas_clear_rect(CANVAS &c, int x, int y, int w, int h) {
    for (int j = std::max(0, y); j < std::min(c.h, y + h); j++)
        for (int i = std::max(0, x); i < std::min(c.w, x + w); i++)
            std::memset(c.at(i, j), 0, 4 * sizeof(float));
}

// Blends at full coverage, so a translucent colour composites over the existing pixels instead of
// replacing them.
void canvas_fill_rect(CANVAS &c, int x, int y, int w, int h, RGBA colour) {
    for (int j = std::max(0, y); j < std::min(c.h, y + h); j++)
        for (int i = std::max(0, x); i < std::min(c.w, x + w); i++)
            canvas_blend(c, i, j, colour, 1.0f);
}

// Box blur split into a horizontal pass into tmp and a vertical one back into c.px. For radius 2
// this reads up to 10 samples per pixel instead of 25. Separate buffers keep a pass from reading
// its own output.
void canvas_blur(CANVAS &c, int radius) {
    if (radius <= 0)
        return;
    std::vector<float> tmp(c.px.size());
    for (int pass = 0; pass < 2; pass++) {
        const std::vector<float> &in = pass == 0 ? c.px : tmp;
        std::vector<float> &out = pass == 0 ? tmp : c.px;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                float acc[4] = {0, 0, 0, 0};
                int n = 0;
                for (int k = -radius; k <= radius; k++) {
                    int qx = pass == 0 ? x + k : x, qy = pass == 0 ? y : y + k;
                    // Samples off the canvas are left out and not counted, so borders don't fade:
                    // at x = 0 with radius 2 the mean is over 3 pixels. n is at least 1 because k
                    // = 0 is in range.
                    if (qx < 0 || qy < 0 || qx >= c.w || qy >= c.h)
                        continue;
                    const float *p = &in[((size_t)qy * c.w + qx) * 4];
                    for (int ch = 0; ch < 4; ch++)
                        acc[ch] += p[ch];
                    n++;
                }
                float *o = &out[((size_t)y * c.w + x) * 4];
                for (int ch = 0; ch < 4; ch++)
                    o[ch] = acc[ch] / n;
            }
    }
}

// Adding 0.5 rounds to nearest instead of truncating: 0.5 becomes 128.
static unsigned char to_byte(float v) { return (unsigned char)(clampf(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Packs the rows without padding and returns whatever image_save_png returns.
int png_write(const std::string &path, const CANVAS &c, bool with_alpha) {
    int channels = with_alpha ? 4 : 3;
    std::vector<unsigned char> bytes((size_t)c.w * c.h * channels);
    for (int y = 0; y < c.h; y++) {
        for (int x = 0; x < c.w; x++) {
            const float *p = c.at(x, y);
            float a = clampf(p[3], 0.0f, 1.0f);
            unsigned char *o = &bytes[((size_t)y * c.w + x) * channels];
            // PNG stores straight alpha, so colour is divided by alpha first: 0.25 stored at alpha
            // 0.5 is written as 128. Without alpha, the premultiplied values are already the
            // result of compositing on black.
            if (with_alpha) {
                for (int ch = 0; ch < 3; ch++)
                    o[ch] = a > 0.0f ? to_byte(p[ch] / a) : 0;
                o[3] = to_byte(a);
            } else {
                for (int ch = 0; ch < 3; ch++)
                    o[ch] = to_byte(p[ch]);   // over black
            }
        }
    }
    IMAGE_INFO image = {c.w, c.h, with_alpha ? IMG_RGBA : IMG_RGB, bytes.data()};
    IMAGE_PNG_FORMAT format = {with_alpha ? IMAGE_PNG_RGBA : IMAGE_PNG_RGB, 8, 0, 9, nullptr, 0};
    return image_save_png(path.c_str(), &image, &format);
}

// Yields four bytes per pixel with straight alpha. Returns 0, or -1 on a failed load, in which
// case w, h and data are left untouched.
int png_read_rgba8(const std::string &path, int &w, int &h, std::vector<unsigned char> &data) {
    IMAGE_INFO image;
    if (!image_load_png(&image, path.c_str(), IMG_RGBA, nullptr))
        return -1;
    w = image.width;
    h = image.height;
    const unsigned char *pixels = (const unsigned char *)image.data;
    // The pixels must be copied before the loader's buffer is released on the next line.
    data.assign(pixels, pixels + (size_t)w * h * 4);
    sys_free(image.data);
    return 0;
}

// Replaces out after a successful load and leaves it unchanged on failure.
int png_read(const std::string &path, CANVAS &out) {
    int w, h;
    std::vector<unsigned char> data;
    if (png_read_rgba8(path, w, h, data) != 0)
        return -1;
    out = CANVAS(w, h);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        // Converts to the canvas's premultiplied form: a byte of 200 at alpha 128 is stored as
        // about 0.394. Colour under zero alpha is lost here.
        float a = data[i * 4 + 3] / 255.0f;
        for (int ch = 0; ch < 3; ch++)
            out.px[i * 4 + ch] = data[i * 4 + ch] / 255.0f * a;
        out.px[i * 4 + 3] = a;
    }
    return 0;
}
