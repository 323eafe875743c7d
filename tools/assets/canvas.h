// A small antialiased raster for the asset generators: signed-distance shapes over float RGBA.
//
// Every shape is a distance function in pixels (negative inside); a pixel's coverage is how far its
// centre lies inside, clamped to one pixel, so edges come out antialiased without supersampling.
// Pixels are premultiplied floats until written; all randomness is seeded, so output is
// byte-identical across runs. Limits: tool code, sized for images up to a few thousand pixels.
#pragma once
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

struct RGBA {
    float r, g, b, a;
};

inline RGBA rgba(float r, float g, float b, float a = 1.0f) { return RGBA{r, g, b, a}; }
inline RGBA rgb8(int r, int g, int b, float a = 1.0f) { return RGBA{r / 255.0f, g / 255.0f, b / 255.0f, a}; }
inline RGBA shade(RGBA c, float f) { return RGBA{c.r * f, c.g * f, c.b * f, c.a}; }
inline RGBA mix(RGBA a, RGBA b, float t) {
    return RGBA{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
inline RGBA with_alpha(RGBA c, float a) { return RGBA{c.r, c.g, c.b, a}; }

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float smoothstep(float e0, float e1, float x) {
    float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

struct V2 {
    float x, y;
};
inline V2 v2(float x, float y) { return V2{x, y}; }

struct CANVAS {
    int w = 0, h = 0;
    std::vector<float> px;   // premultiplied RGBA, rows top to bottom
    CANVAS() = default;
    CANVAS(int width, int height) : w(width), h(height), px((size_t)width * height * 4, 0.0f) {}
    float *at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
    const float *at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
};

// Distance functions, in pixels, negative inside.
typedef std::function<float(float x, float y)> SDF;
float sd_circle(float x, float y, float cx, float cy, float r);
float sd_ellipse(float x, float y, float cx, float cy, float rx, float ry);
// A box centred at (cx, cy), half sizes hx, hy, corner radius r, turned by angle (radians).
float sd_box(float x, float y, float cx, float cy, float hx, float hy, float r, float angle = 0.0f);
float sd_capsule(float x, float y, float ax, float ay, float bx, float by, float r);
float sd_polygon(float x, float y, const V2 *pts, int n);

// Composes "b over a" for one pixel with the given coverage.
void canvas_blend(CANVAS &c, int x, int y, RGBA colour, float coverage);
// Replaces a pixel outright (straight colour).
void canvas_set(CANVAS &c, int x, int y, RGBA colour);
RGBA canvas_get(const CANVAS &c, int x, int y);   // straight colour

// Fills a shape over the bounding box (x0, y0)-(x1, y1); colour is asked per covered pixel with the
// distance, so shading can follow the shape.
void canvas_fill(CANVAS &c, float x0, float y0, float x1, float y1, const SDF &sdf,
                 const std::function<RGBA(float x, float y, float d)> &colour);
void canvas_fill_flat(CANVAS &c, float x0, float y0, float x1, float y1, const SDF &sdf, RGBA colour);

// One piece of a drawing: a shape with a base colour. A drawing gets one dark outline around the
// union of its pieces, then each piece is filled with soft top-lit shading.
struct PART {
    SDF sdf;
    float x0, y0, x1, y1;   // bounds of the shape
    RGBA colour;
    float gloss = 0.35f;   // strength of the highlight band near the top
    bool outlined = true;
};
PART part_circle(float cx, float cy, float r, RGBA colour);
PART part_ellipse(float cx, float cy, float rx, float ry, RGBA colour);
PART part_box(float cx, float cy, float hx, float hy, float r, RGBA colour, float angle = 0.0f);
PART part_capsule(float ax, float ay, float bx, float by, float r, RGBA colour);
PART part_polygon(const std::vector<V2> &pts, RGBA colour, float round = 0.0f);
void draw_parts(CANVAS &c, const std::vector<PART> &parts, float outline, RGBA outline_colour);
void draw_part_shaded(CANVAS &c, const PART &p);

// Stroke text from the built-in line font. Cap height is 6 units of `scale` pixels, the advance 5.5;
// returns the advance of the whole text in pixels.
float draw_text(CANVAS &c, float x, float y, float scale, const char *text, RGBA colour, float weight = 1.0f);
float text_width(float scale, const char *text);
// One glyph fitted into a box (x, y, w, h): used by the debug font.
void draw_glyph(CANVAS &c, float x, float y, float sx, float sy, int ch, RGBA colour, float weight);

// Seeded randomness and noise.
struct RNG {
    unsigned long long state;
    explicit RNG(unsigned long long seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    unsigned next();
    float uniform();   // 0..1
    float range(float lo, float hi);
};
// Value noise in 0..1 with integer lattice, repeating every `period` lattice cells (0: no repeat).
float noise2(float x, float y, unsigned seed, int period = 0);
float fbm2(float x, float y, unsigned seed, int octaves, int period = 0);

// Copies a region of one canvas into another, scaled with bilinear sampling.
// The source colour is multiplied by `tint`, as vertex colours modulate textures in the game.
void canvas_blit(CANVAS &dst, float dx, float dy, float dw, float dh, const CANVAS &src, int sx, int sy,
                 int sw, int sh, float alpha = 1.0f, RGBA tint = RGBA{1, 1, 1, 1});
// A w x h quad centred at (cx, cy), turned by angle (radians, y down), sampling the source rectangle;
// flip_x mirrors the source left to right.
void canvas_blit_rotated(CANVAS &dst, float cx, float cy, float w, float h, float angle, const CANVAS &src,
                         int sx, int sy, int sw, int sh, RGBA tint = RGBA{1, 1, 1, 1}, bool flip_x = false);
void canvas_clear_rect(CANVAS &c, int x, int y, int w, int h);
void canvas_fill_rect(CANVAS &c, int x, int y, int w, int h, RGBA colour);
// A small box blur of the alpha-premultiplied pixels (glows, soft shadows).
void canvas_blur(CANVAS &c, int radius);

// PNG writing and reading (8-bit RGBA or RGB, never interlaced). 0 on success.
int png_write(const std::string &path, const CANVAS &c, bool with_alpha = true);
int png_read(const std::string &path, CANVAS &out);
// The file's pixels as straight 8-bit RGBA, rows top to bottom.
int png_read_rgba8(const std::string &path, int &w, int &h, std::vector<unsigned char> &pixels);
