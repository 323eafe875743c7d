// audio/*.wv: every sound of the content table, synthesised from noise, tones, envelopes and filters,
// mono 16-bit 48000 Hz, encoded lossless through libwavpack.
//
// Every sound is levelled to one loudness (art_loudness_db: gated block RMS, as a listener hears a
// short sound, not its peak), so a gun, a chat blip and a flag alarm sit together in the mix; peaks
// that levelling would push past -1 dBFS are rounded off by a soft limiter. Oscillators with jumps
// (saw, square) are band-limited, so tones have no hard steps between samples.
#include "art.h"
#include "game/client/content.h"

#include <wavpack/wavpack.h>
#include <cstdio>
#include <cstring>

static const int RATE = 48000;
static const float TAU = 6.2831853f;

typedef std::vector<float> WAVE;

enum { SINE, TRI, SQUARE, SAW };

// The correction that smooths a unit jump at phase 0 over one sample on each side (`dt` is the
// phase step per sample), so a saw or square carries no harmonics above the sample rate's half.
static float poly_blep(float t, float dt) {
    if (dt <= 0)
        return 0;
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }
    return 0;
}

static float osc(int shape, float phase, float dt) {
    float p = phase - std::floor(phase);
    switch (shape) {
    case TRI:
        return 4.0f * std::fabs(p - 0.5f) - 1.0f;
    case SQUARE: {
        float half = p + 0.5f - std::floor(p + 0.5f);
        return 0.7f * ((p < 0.5f ? 1.0f : -1.0f) + poly_blep(p, dt) - poly_blep(half, dt));
    }
    case SAW:
        return 2.0f * p - 1.0f - poly_blep(p, dt);
    default:
        return std::sin(p * TAU);
    }
}

// Attack then exponential decay with time constant `decay` (seconds), cut at `dur`.
static float env(float t, float attack, float decay, float dur) {
    if (t < 0 || t > dur)
        return 0;
    float a = attack > 0 ? clampf(t / attack, 0, 1) : 1.0f;
    float d = decay > 0 ? std::exp(-std::max(0.0f, t - attack) / decay) : 1.0f;
    float tail = clampf((dur - t) / 0.004f, 0, 1);   // no click at the cut
    return a * d * tail;
}

// Zero-delay state-variable filter; mode 0 low-pass, 1 band-pass, 2 high-pass.
struct SVF {
    float ic1 = 0, ic2 = 0;
    float run(float x, float cutoff, float q, int mode) {
        float g = std::tan(3.14159265f * clampf(cutoff, 20.0f, RATE * 0.45f) / RATE), k = 1.0f / q;
        float a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
        float v3 = x - ic2, v1 = a1 * ic1 + a2 * v3, v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        return mode == 0 ? v2 : (mode == 1 ? v1 : x - k * v1 - v2);
    }
};

struct SYNTH {
    WAVE w;
    RNG rng;
    SYNTH(float seconds, unsigned seed) : w((size_t)(seconds * RATE), 0.0f), rng(seed) {}
    float len() const { return (float)w.size() / RATE; }

    // A tone sweeping exponentially from f0 to f1 over its duration.
    void tone(float start, float dur, float f0, float f1, int shape, float amp, float attack, float decay,
              float vibrato = 0.0f) {
        float phase = 0;
        for (size_t i = (size_t)(start * RATE); i < w.size(); i++) {
            float t = i / (float)RATE - start;
            if (t > dur)
                break;
            float f =
                f0 * std::pow(f1 / f0, clampf(t / dur, 0, 1)) * (1 + vibrato * std::sin(t * TAU * 6.0f));
            phase += f / RATE;
            w[i] += osc(shape, phase, f / RATE) * amp * env(t, attack, decay, dur);
        }
    }
    // Noise through a filter whose cutoff sweeps from c0 to c1.
    void noise(float start, float dur, float amp, float attack, float decay, float c0, float c1, float q,
               int mode) {
        SVF f;
        for (size_t i = (size_t)(start * RATE); i < w.size(); i++) {
            float t = i / (float)RATE - start;
            if (t > dur)
                break;
            float cut = c0 * std::pow(c1 / c0, clampf(t / dur, 0, 1));
            w[i] += f.run(rng.range(-1, 1), cut, q, mode) * amp * env(t, attack, decay, dur);
        }
    }
    // A struck metal: inharmonic partials.
    void bell(float start, float f, float amp, float decay, const float *ratios, int n) {
        for (int k = 0; k < n; k++)
            tone(start, decay * 5, f * ratios[k], f * ratios[k] * 0.995f, SINE, amp / (1 + k * 0.6f), 0.001f,
                 decay / (1 + k * 0.5f));
    }
    // A cartoon voice: a buzzy source through two formant filters, morphing between two vowels.
    void voice(float start, float dur, float f0, float f1, const float va[2], const float vb[2], float amp,
               float vibrato) {
        SVF fa, fb;
        float phase = 0;
        for (size_t i = (size_t)(start * RATE); i < w.size(); i++) {
            float t = i / (float)RATE - start;
            if (t > dur)
                break;
            float u = clampf(t / dur, 0, 1);
            float f = f0 * std::pow(f1 / f0, u) * (1 + vibrato * std::sin(t * TAU * 5.5f));
            phase += f / RATE;
            float src = osc(SAW, phase, f / RATE) + rng.range(-0.08f, 0.08f);
            float v1 = va[0] + (vb[0] - va[0]) * u, v2 = va[1] + (vb[1] - va[1]) * u;
            float y = fa.run(src, v1, 6, 1) + 0.6f * fb.run(src, v2, 8, 1);
            float e = smoothstep(0, 0.03f, t) * smoothstep(0, 0.08f, dur - t);
            w[i] += y * amp * e;
        }
    }
    void normalise() { art_level(w, ART_LOUDNESS_DB); }
};

static const float VOWEL_A[2] = {800, 1200}, VOWEL_O[2] = {500, 850}, VOWEL_U[2] = {330, 780},
                   VOWEL_E[2] = {480, 1900}, VOWEL_I[2] = {290, 2300};
static const float *const VOWELS[5] = {VOWEL_A, VOWEL_O, VOWEL_U, VOWEL_E, VOWEL_I};
static const float METAL[4] = {1.0f, 2.32f, 3.71f, 5.12f};
static const float CLANK[3] = {1.0f, 2.76f, 5.4f};

// One sound: set index, variant, and the file's position in the whole table (a seed).
static WAVE synthesise(int set, int v, unsigned seed) {
    float p = 1.0f + 0.07f * (v % 4) - 0.05f * (v / 4);   // variants differ in pitch
    switch (set) {
    case 0: {   // gun: a bright crack over a little thump
        SYNTH s(0.22f, seed);
        s.noise(0, 0.2f, 1.0f, 0.0005f, 0.025f, 5000 * p, 1500, 0.9f, 1);
        s.tone(0, 0.1f, 1100 * p, 180, SQUARE, 0.35f, 0.0005f, 0.03f);
        s.tone(0, 0.15f, 170 * p, 60, SINE, 0.8f, 0.001f, 0.05f);
        s.normalise();
        return s.w;
    }
    case 1: {   // shotgun: a heavy boom and a wide noise burst
        SYNTH s(0.45f, seed);
        s.noise(0, 0.45f, 1.2f, 0.001f, 0.12f, 2200 * p, 250, 0.7f, 0);
        s.noise(0, 0.08f, 0.6f, 0.0005f, 0.02f, 6000, 3000, 0.8f, 2);
        s.tone(0, 0.35f, 95 * p, 38, SINE, 1.0f, 0.002f, 0.12f);
        s.normalise();
        return s.w;
    }
    case 2: {   // grenade launcher: a hollow flump
        SYNTH s(0.35f, seed);
        s.tone(0, 0.3f, 240 * p, 70, SINE, 1.0f, 0.004f, 0.08f);
        s.tone(0, 0.25f, 360 * p, 120, TRI, 0.4f, 0.004f, 0.05f);
        s.noise(0, 0.25f, 0.5f, 0.003f, 0.06f, 900, 300, 1.0f, 0);
        s.normalise();
        return s.w;
    }
    case 3: {   // hammer swing: a whoosh that rises and falls
        SYNTH s(0.32f, seed);
        s.noise(0, 0.3f, 1.0f, 0.12f, 0.08f, 500 * p, 1800 * p, 2.5f, 1);
        s.normalise();
        return s.w;
    }
    case 4: {   // hammer hit: a thud with a clonk
        SYNTH s(0.4f, seed);
        s.tone(0, 0.3f, 130 * p, 50, SINE, 1.0f, 0.001f, 0.07f);
        s.noise(0, 0.1f, 0.6f, 0.0005f, 0.025f, 2500, 800, 0.8f, 0);
        s.bell(0, 560 * p, 0.35f, 0.05f, CLANK, 3);
        s.normalise();
        return s.w;
    }
    case 5: {   // katana: a sharp swish
        SYNTH s(0.3f, seed);
        s.noise(0, 0.28f, 1.0f, 0.05f, 0.06f, 1800 * p, 7000 * p, 3.0f, 1);
        s.tone(0.02f, 0.2f, 3200 * p, 1500, SINE, 0.12f, 0.04f, 0.05f);
        s.normalise();
        return s.w;
    }
    case 6: {   // explosion: a boom with a rumbling, crackling tail
        SYNTH s(1.0f, seed);
        s.noise(0, 1.0f, 1.0f, 0.002f, 0.32f, 3200 * p, 160, 0.7f, 0);
        s.tone(0, 0.8f, 72 * p, 28, SINE, 1.1f, 0.003f, 0.28f);
        for (int i = 0; i < 30; i++) {
            float t = s.rng.range(0.02f, 0.6f);
            s.noise(t, 0.02f, s.rng.range(0.1f, 0.35f) * (1 - t), 0.0005f, 0.004f, 3000, 3000, 1.0f, 1);
        }
        s.normalise();
        return s.w;
    }
    case 7: {   // katana hit: a slice and a thud
        SYNTH s(0.3f, seed);
        s.noise(0, 0.12f, 0.7f, 0.001f, 0.03f, 5000 * p, 3000, 1.5f, 2);
        s.tone(0.01f, 0.25f, 150 * p, 60, SINE, 1.0f, 0.002f, 0.06f);
        s.normalise();
        return s.w;
    }
    case 8: {   // laser: a zap falling in pitch with a buzzing edge
        SYNTH s(0.4f, seed);
        s.tone(0, 0.35f, 2200 * p, 180, SAW, 0.5f, 0.002f, 0.12f);
        s.tone(0, 0.35f, 1500 * p, 300, SINE, 0.7f, 0.002f, 0.1f, 0.04f);
        s.noise(0, 0.05f, 0.3f, 0.0005f, 0.01f, 6000, 6000, 1.0f, 2);
        s.normalise();
        return s.w;
    }
    case 9: {   // laser bounce: a short zing
        SYNTH s(0.2f, seed);
        s.tone(0, 0.18f, 2400 * p, 3600 * p, SINE, 0.8f, 0.001f, 0.05f, 0.03f);
        s.tone(0, 0.18f, 1200 * p, 1800 * p, TRI, 0.3f, 0.001f, 0.04f);
        s.normalise();
        return s.w;
    }
    case 10: {   // weapon switch: click-clack
        SYNTH s(0.16f, seed);
        s.noise(0, 0.02f, 1.0f, 0.0003f, 0.004f, 3200 * p, 3200, 2.0f, 1);
        s.tone(0, 0.02f, 1900 * p, 1700, SINE, 0.4f, 0.0003f, 0.005f);
        s.noise(0.07f, 0.03f, 0.9f, 0.0003f, 0.006f, 2200 * p, 2200, 2.0f, 1);
        s.tone(0.07f, 0.03f, 900 * p, 800, SINE, 0.5f, 0.0003f, 0.008f);
        s.normalise();
        return s.w;
    }
    case 11: {   // short pain grunts: twelve vowel pairs and pitches
        float dur = 0.16f + 0.03f * (v % 4);
        SYNTH s(dur + 0.02f, seed);
        float f0 = 330 + 25 * (v % 5);
        s.voice(0, dur, f0 * 1.1f, f0 * 0.78f, VOWELS[v % 5], VOWELS[(v / 2 + 1) % 5], 1.0f, 0.02f);
        s.normalise();
        return s.w;
    }
    case 12: {   // long pain cry
        SYNTH s(0.62f, seed);
        s.voice(0, 0.6f, 430 * p, 240 * p, VOWEL_A, VOWEL_O, 1.0f, 0.035f);
        s.normalise();
        return s.w;
    }
    case 13: {   // landing: a soft thump
        SYNTH s(0.2f, seed);
        s.tone(0, 0.18f, 115 * p, 55, SINE, 1.0f, 0.002f, 0.05f);
        s.noise(0, 0.1f, 0.4f, 0.001f, 0.03f, 500 * p, 250, 0.8f, 0);
        s.normalise();
        return s.w;
    }
    case 14: {   // double jump: a springy puff
        SYNTH s(0.25f, seed);
        s.noise(0, 0.22f, 0.8f, 0.015f, 0.07f, 700 * p, 2200 * p, 2.0f, 1);
        s.tone(0, 0.18f, 280 * p, 620 * p, SINE, 0.4f, 0.01f, 0.06f);
        s.normalise();
        return s.w;
    }
    case 15: {   // jump push-off: footstep scuffs, left (0-3) and right (4-7)
        SYNTH s(0.14f, seed);
        float c = v < 4 ? 1400.0f : 1800.0f;
        s.noise(0, 0.1f, 0.8f, 0.002f, 0.025f, c * p, c * 0.6f, 1.2f, 1);
        s.tone(0, 0.1f, (v < 4 ? 140.0f : 160.0f) * p, 70, SINE, 0.6f, 0.001f, 0.03f);
        s.normalise();
        return s.w;
    }
    case 16: {   // death: a wet splat
        SYNTH s(0.35f, seed);
        s.noise(0, 0.3f, 1.0f, 0.001f, 0.08f, 1500 * p, 300, 1.0f, 0);
        for (int i = 0; i < 8; i++) {
            // Draws in declarators, never as arguments: argument order is the compiler's choice,
            // and the output must not depend on it.
            float at = s.rng.range(0.01f, 0.2f), f0 = s.rng.range(300, 700), f1 = s.rng.range(150, 300);
            s.tone(at, 0.04f, f0, f1, SINE, 0.25f, 0.002f, 0.012f);
        }
        s.tone(0, 0.2f, 200 * p, 60, SINE, 0.7f, 0.001f, 0.05f);
        s.normalise();
        return s.w;
    }
    case 17: {   // spawn: a cheerful "hey" or "yo"
        float dur = 0.22f + 0.02f * (v % 3);
        SYNTH s(dur + 0.05f, seed);
        float f0 = 360 + 30 * (v % 4);
        s.voice(0, dur, f0, f0 * 1.35f, VOWELS[(v + 3) % 5], VOWELS[v % 2], 1.0f, 0.01f);
        s.tone(0, 0.06f, 600 * p, 1200 * p, SINE, 0.25f, 0.002f, 0.02f);
        s.normalise();
        return s.w;
    }
    case 18: {   // skid: a short scrape
        SYNTH s(0.22f, seed);
        s.noise(0, 0.2f, 1.0f, 0.01f, 0.08f, 2600 * p, 1800 * p, 3.0f, 1);
        s.noise(0, 0.2f, 0.4f, 0.01f, 0.06f, 600, 400, 1.0f, 0);
        s.normalise();
        return s.w;
    }
    case 19: {   // cry: a wobbling wail
        SYNTH s(0.85f, seed);
        s.voice(0, 0.8f, 520 * p, 360 * p, VOWEL_U, VOWEL_A, 1.0f, 0.06f);
        s.normalise();
        return s.w;
    }
    case 20: {   // hook in flight: a chain rattle
        SYNTH s(0.45f, seed);
        for (float t = 0; t < 0.4f; t += s.rng.range(0.02f, 0.04f)) {
            float f = s.rng.range(1800, 2600) * p, amp = s.rng.range(0.3f, 0.6f);
            s.bell(t, f, amp, 0.008f, METAL, 3);
        }
        s.normalise();
        return s.w;
    }
    case 21: {   // hook attach: a metal clank
        SYNTH s(0.4f, seed);
        s.noise(0, 0.02f, 0.8f, 0.0003f, 0.004f, 4000, 4000, 1.0f, 1);
        s.bell(0, 780 * p, 0.9f, 0.06f, METAL, 4);
        s.normalise();
        return s.w;
    }
    case 22: {   // hook on a pib: a body impact
        SYNTH s(0.25f, seed);
        s.tone(0, 0.2f, 160 * p, 60, SINE, 1.0f, 0.001f, 0.05f);
        s.noise(0, 0.08f, 0.6f, 0.001f, 0.025f, 900 * p, 400, 1.0f, 0);
        s.normalise();
        return s.w;
    }
    case 23: {   // hook glances off: a dull clink
        SYNTH s(0.2f, seed);
        s.bell(0, 480 * p, 0.7f, 0.025f, CLANK, 2);
        s.noise(0, 0.05f, 0.4f, 0.0005f, 0.01f, 1500, 900, 1.0f, 0);
        s.normalise();
        return s.w;
    }
    case 24: {   // health: a warm rising chime
        SYNTH s(0.6f, seed);
        const float notes[3] = {523.25f, 659.25f, 783.99f};
        for (int i = 0; i < 3; i++)
            s.tone(i * 0.07f, 0.45f, notes[i] * p, notes[i] * p, TRI, 0.6f, 0.005f, 0.15f);
        s.normalise();
        return s.w;
    }
    case 25: {   // armour: a metallic clink
        SYNTH s(0.5f, seed);
        s.bell(0, 1150 * p, 0.8f, 0.09f, METAL, 4);
        s.bell(0.06f, 1520 * p, 0.4f, 0.07f, METAL, 3);
        s.normalise();
        return s.w;
    }
    case 26: {   // launcher pickup: loading, a clack and a clunk
        SYNTH s(0.45f, seed);
        s.noise(0, 0.03f, 1.0f, 0.0005f, 0.006f, 2500, 2500, 2.0f, 1);
        s.bell(0, 700, 0.4f, 0.03f, CLANK, 2);
        s.noise(0.18f, 0.05f, 1.0f, 0.0005f, 0.01f, 1200, 1200, 1.5f, 1);
        s.tone(0.18f, 0.2f, 140, 80, SINE, 0.9f, 0.001f, 0.05f);
        s.normalise();
        return s.w;
    }
    case 27: {   // shotgun pickup: a pump rack
        SYNTH s(0.4f, seed);
        s.noise(0, 0.09f, 0.8f, 0.01f, 0.03f, 1800, 3200, 2.0f, 1);
        s.noise(0.14f, 0.05f, 1.0f, 0.001f, 0.012f, 2600, 2000, 2.0f, 1);
        s.tone(0.14f, 0.1f, 300, 200, SINE, 0.5f, 0.001f, 0.02f);
        s.normalise();
        return s.w;
    }
    case 28: {   // ninja pickup: a sword drawn, then a power swell
        SYNTH s(1.1f, seed);
        s.noise(0, 0.25f, 0.7f, 0.08f, 0.08f, 2000, 8000, 3.0f, 1);
        s.bell(0.2f, 2900, 0.4f, 0.25f, METAL, 3);
        const float chord[3] = {196.0f, 246.9f, 293.7f};
        for (int i = 0; i < 3; i++)
            s.tone(0.25f, 0.8f, chord[i], chord[i] * 2, SAW, 0.18f, 0.35f, 0.3f);
        s.normalise();
        return s.w;
    }
    case 29: {   // pickup respawn: a soft pop and a shimmer
        SYNTH s(0.4f, seed);
        s.tone(0, 0.08f, 400 * p, 900 * p, SINE, 0.8f, 0.002f, 0.025f);
        for (int i = 0; i < 5; i++)
            s.tone(0.04f + i * 0.04f, 0.15f, (2000 + 300 * i) * p, (2000 + 300 * i) * p, SINE, 0.2f, 0.002f,
                   0.04f);
        s.normalise();
        return s.w;
    }
    case 30: {   // no ammo: a dry click
        SYNTH s(0.06f, seed);
        s.noise(0, 0.015f, 1.0f, 0.0002f, 0.003f, 4000 * p, 4000, 2.0f, 2);
        s.tone(0, 0.02f, 2400 * p, 2200, SINE, 0.5f, 0.0002f, 0.005f);
        s.normalise();
        return s.w;
    }
    case 31: {   // hit confirmation: a soft tick
        SYNTH s(0.08f, seed);
        s.tone(0, 0.06f, 1050 * p, 950 * p, SINE, 1.0f, 0.001f, 0.015f);
        s.noise(0, 0.01f, 0.2f, 0.0002f, 0.003f, 3000, 3000, 1.0f, 1);
        s.normalise();
        return s.w;
    }
    case 32:
    case 33: {   // chat blips: server lower, players higher
        SYNTH s(0.22f, seed);
        float a = set == 32 ? 880.0f : 1320.0f, b = set == 32 ? 660.0f : 990.0f;
        s.tone(0, 0.08f, a, a, TRI, 0.8f, 0.003f, 0.04f);
        s.tone(0.08f, 0.12f, b, b, TRI, 0.8f, 0.003f, 0.05f);
        s.normalise();
        return s.w;
    }
    case 34:
    case 35: {   // flag dropped (down) and returned (up)
        SYNTH s(0.5f, seed);
        float a = set == 34 ? 660.0f : 440.0f, b = set == 34 ? 440.0f : 660.0f;
        s.tone(0, 0.2f, a, a, SQUARE, 0.5f, 0.005f, 0.12f);
        s.tone(0.2f, 0.3f, b, b, SQUARE, 0.5f, 0.005f, 0.15f);
        s.normalise();
        return s.w;
    }
    case 36: {   // flag grabbed by us: a bright arpeggio
        SYNTH s(0.55f, seed);
        const float n[4] = {523.25f, 659.25f, 783.99f, 1046.5f};
        for (int i = 0; i < 4; i++)
            s.tone(i * 0.08f, 0.25f, n[i], n[i], TRI, 0.6f, 0.004f, 0.08f);
        s.normalise();
        return s.w;
    }
    case 37: {   // flag grabbed by them: an alarm
        SYNTH s(0.65f, seed);
        for (int i = 0; i < 6; i++)
            s.tone(i * 0.1f, 0.1f, i % 2 ? 700.0f : 930.0f, i % 2 ? 700.0f : 930.0f, SQUARE, 0.5f, 0.003f,
                   0.2f);
        s.normalise();
        return s.w;
    }
    default: {   // capture: a short fanfare
        SYNTH s(1.1f, seed);
        const float n[4] = {392.0f, 523.25f, 659.25f, 783.99f};
        const float at[4] = {0, 0.12f, 0.24f, 0.4f};
        for (int i = 0; i < 4; i++) {
            float d = i == 3 ? 0.65f : 0.14f;
            s.tone(at[i], d, n[i], n[i], SAW, 0.25f, 0.01f, i == 3 ? 0.35f : 0.1f, i == 3 ? 0.006f : 0);
            s.tone(at[i], d, n[i] * 2, n[i] * 2, TRI, 0.25f, 0.01f, i == 3 ? 0.3f : 0.1f);
        }
        s.normalise();
        return s.w;
    }
    }
}

float art_loudness_db(const float *w, size_t n) {
    const size_t block = RATE / 20;   // 50 ms
    std::vector<double> energies;
    double loudest = 0;
    for (size_t start = 0; start < n; start += block) {
        size_t end = std::min(n, start + block);
        double e = 0;
        for (size_t i = start; i < end; i++)
            e += (double)w[i] * w[i];
        e /= (double)(end - start);
        energies.push_back(e);
        loudest = std::max(loudest, e);
    }
    // Blocks more than 20 dB below the loudest are the tail, not what is heard.
    double sum = 0;
    int count = 0;
    for (double e : energies)
        if (e >= loudest / 100) {
            sum += e;
            count++;
        }
    if (count == 0 || sum <= 0)
        return -120.0f;
    return (float)(10.0 * std::log10(sum / count));
}

// Unity below the knee, then bending smoothly towards the ceiling it never reaches.
static float soft_limit(float x) {
    const float ceiling = 0.89f, knee = 0.5f;   // -1 dBFS, and where the bend starts
    float a = std::fabs(x);
    if (a <= knee)
        return x;
    float y = knee + (ceiling - knee) * std::tanh((a - knee) / (ceiling - knee));
    return x < 0 ? -y : y;
}

void art_level(WAVE &w, float target_db) {
    WAVE source = w;
    float gain = 1.0f;
    // The limiter takes a little loudness from peaky sounds; a few rounds make up for it.
    for (int round = 0; round < 6; round++) {
        float now = art_loudness_db(w.data(), w.size());
        if (now <= -119.0f)
            return;
        gain *= std::pow(10.0f, (target_db - now) / 20.0f);
        for (size_t i = 0; i < w.size(); i++)
            w[i] = soft_limit(source[i] * gain);
    }
}

static int block_out(void *id, void *data, int32_t bcount) {
    return std::fwrite(data, 1, (size_t)bcount, (FILE *)id) == (size_t)bcount;
}

static int write_wv(const std::string &path, const WAVE &w) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    WavpackContext *wpc = WavpackOpenFileOutput(block_out, f, nullptr);
    WavpackConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.bytes_per_sample = 2;
    cfg.bits_per_sample = 16;
    cfg.num_channels = 1;
    cfg.channel_mask = 4;
    cfg.sample_rate = RATE;
    cfg.flags = CONFIG_HIGH_FLAG;
    std::vector<int32_t> samples(w.size());
    for (size_t i = 0; i < w.size(); i++)
        samples[i] = (int32_t)std::lround(clampf(w[i], -1.0f, 1.0f) * 32767.0f);
    int ok = wpc && WavpackSetConfiguration(wpc, &cfg, (uint32_t)samples.size()) && WavpackPackInit(wpc) &&
             WavpackPackSamples(wpc, samples.data(), (uint32_t)samples.size()) && WavpackFlushSamples(wpc);
    if (wpc)
        WavpackCloseFile(wpc);
    return (std::fclose(f) == 0 && ok) ? 0 : -1;
}

int art_sounds(const ART_CONTEXT &ctx) {
    if (art_make_dirs(ctx.data_dir + "/audio") != 0)
        return -1;
    int err = 0;
    unsigned seed = 1;
    for (int s = 0; s < content_data.num_sound_sets; s++) {
        const CONTENT_SOUND_SET &set = content_data.sound_sets[s];
        for (int v = 0; v < set.num_sounds; v++) {
            std::string path = ctx.data_dir + "/" + set.sounds[v].filename;
            art_generated(path);
            if (write_wv(path, synthesise(s, v, seed++)) != 0) {
                std::fprintf(stderr, "pindrel-assets: cannot write %s\n", path.c_str());
                err = -1;
            }
        }
    }
    return err;
}
