// Two-dimensional vectors, colours and the small numeric helpers every game module uses.
//
// Client prediction and the server must compute the same floats, so everything here is plain
// single-precision arithmetic in a fixed order (the build forbids contraction and fast-math).
// Conversions to int saturate and map NaN to 0, so no outside value makes them undefined.
// Limits: sqrtf is exact everywhere; atanf, powf, sinf and cosf come from the C library, so two
// machines agree only when their libraries do.
#pragma once
#include <climits>
#include <cmath>

struct VEC2 {
    float x, y;
    VEC2() : x(0.0f), y(0.0f) {}
    VEC2(float nx, float ny) : x(nx), y(ny) {}
    VEC2 operator+(VEC2 v) const { return VEC2(x + v.x, y + v.y); }
    VEC2 operator-(VEC2 v) const { return VEC2(x - v.x, y - v.y); }
    VEC2 operator-() const { return VEC2(-x, -y); }
    VEC2 operator*(float s) const { return VEC2(x * s, y * s); }
    VEC2 operator/(float s) const { return VEC2(x / s, y / s); }
    VEC2 &operator+=(VEC2 v) {
        x += v.x;
        y += v.y;
        return *this;
    }
    VEC2 &operator-=(VEC2 v) {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    VEC2 &operator*=(float s) {
        x *= s;
        y *= s;
        return *this;
    }
    bool operator==(VEC2 v) const { return x == v.x && y == v.y; }
    bool operator!=(VEC2 v) const { return !(*this == v); }
};

// Red, green, blue, alpha, each 0..1.
struct VEC4 {
    float r, g, b, a;
    VEC4() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    VEC4(float nr, float ng, float nb, float na) : r(nr), g(ng), b(nb), a(na) {}
};

inline float length(VEC2 v) { return sqrtf(v.x * v.x + v.y * v.y); }
inline float distance(VEC2 a, VEC2 b) { return length(a - b); }
inline float dot(VEC2 a, VEC2 b) { return a.x * b.x + a.y * b.y; }
inline VEC2 mix(VEC2 a, VEC2 b, float t) { return a + (b - a) * t; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// A zero vector stays zero instead of becoming NaN; both ends of the wire rely on that.
inline VEC2 normalize(VEC2 v) {
    float l = length(v);
    if (l == 0.0f)
        return VEC2(0.0f, 0.0f);
    float inv = 1.0f / l;
    return VEC2(v.x * inv, v.y * inv);
}

inline VEC2 nearest_point_on_segment(VEC2 line_a, VEC2 line_b, VEC2 point) {
    float len = distance(line_a, line_b);
    if (len == 0.0f)
        return line_a;
    VEC2 d = normalize(line_b - line_a);
    float t = dot(d, point - line_a) / len;
    if (t < 0.0f)
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    return mix(line_a, line_b, t);
}

// Float to int toward zero, saturating; NaN gives 0.
inline int trunc_saturate(float f) {
    if (f != f)
        return 0;
    if (f >= 2147483648.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return (int)f;
}

// Halves round away from zero: integer part of f + 0.5 (f > 0) or f - 0.5, in float.
inline int round_half_away(float f) { return f > 0.0f ? trunc_saturate(f + 0.5f) : trunc_saturate(f - 0.5f); }

inline int clamp(int value, int min, int max) { return value < min ? min : (value > max ? max : value); }
inline float clamp(float value, float min, float max) {
    return value < min ? min : (value > max ? max : value);
}

// Index check for every table indexed by a value that came from outside.
inline bool idx_ok(int index, int count) { return index >= 0 && index < count; }

inline VEC2 angle_to_direction(int angle) {
    float a = (float)angle / 256.0f;
    return VEC2(cosf(a), sinf(a));
}

inline float direction_to_angle(VEC2 direction) {
    if (direction.x == 0.0f && direction.y == 0.0f)
        return 0.0f;
    float a = atanf(direction.y / direction.x);
    if (direction.x < 0.0f)
        a = a + 3.1415927f;
    return a;
}
