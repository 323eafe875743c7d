/*
 * Turns game events into particles, damage stars and sounds. Each effect fills in a PARTICLE and
 * hands it to a group through add, or plays a sound through play; both helpers do nothing while
 * their component is absent. The continuous effects (trails, smoke, shine) first look at add_trail
 * or add_smoke, which render refreshes once a frame, while one-off effects such as spawn and
 * explosion ignore the pacing. Positions are in world units with y growing downward, so a negative
 * gravity makes smoke rise.
 */
#include "game/client/components/effects.h"

#include <cstdlib>

#include "base/system.h"
#include "game/client/components/damageind.h"
#include "game/client/components/particles.h"
#include "game/client/components/skins.h"
#include "game/client/components/sounds.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

static const float PI = 3.1415926f;

// Masking to 15 bits gives 0..1 with both ends included, whatever RAND_MAX is.
static float random_float() { return (float)(rand() & 0x7fff) / 32767.0f; }
// The vector handed to normalize is never zero: 32767 is odd, so no random value is exactly 0.5.
static VEC2 random_dir() { return normalize(VEC2(random_float() - 0.5f, random_float() - 0.5f)); }

static void add(int group, const PARTICLE &p) {
    if (game_client.particles)
        game_client.particles->add(group, p);
}

static void play(int set, VEC2 pos) {
    if (game_client.sounds)
        game_client.sounds->play(CHN_WORLD, set, pos);
}

// The flags hold until the next call, so every caller in the same frame sees the same answer.
// Frames of 4 ms raise a flag on every third one (4, 8, then 12 ms exceeds 10); frames longer than
// 10 ms raise it each time.
void EFFECTS::render() {
    int64_t now = sys_time_get();
    int64_t pace = sys_time_freq() / 100;
    add_trail = now - trail_time_ > pace;
    if (add_trail)
        trail_time_ = now;
    add_smoke = now - smoke_time_ > pace;
    if (add_smoke)
        smoke_time_ = now;
}

void EFFECTS::air_jump(VEC2 pos) {
    PARTICLE p;
    p.sprite = SPRITE_PART_AIRJUMP;
    p.vel = VEC2(0, -200);
    p.life_span = 0.5f;
    p.start_size = 48;
    p.end_size = 0;
    p.rot = random_float() * PI * 2;
    p.rot_speed = PI * 2;
    p.gravity = 500;
    p.friction = 0.7f;
    p.flow_factor = 0.0f;
    p.pos = pos + VEC2(-6.0f, 16.0f);
    // The same particle is added twice, 6 units to either side and 16 below pos, so both puffs
    // share their starting rotation.
    add(PARTGROUP_GENERAL, p);
    p.pos = pos + VEC2(6.0f, 16.0f);
    add(PARTGROUP_GENERAL, p);
    play(SOUND_PLAYER_AIRJUMP, pos);
}

void EFFECTS::damage_indicator(VEC2 pos, VEC2 dir) {
    if (game_client.damageind)
        game_client.damageind->create(pos, dir);
}

void EFFECTS::power_shine(VEC2 pos, VEC2 size) {
    if (!add_smoke)
        return;
    PARTICLE p;
    p.sprite = SPRITE_PART_SLICE;
    // Scatters the glint over a box of the given size centred on pos: a size of 96 by 18 gives up
    // to 48 sideways and 9 up or down.
    p.pos = pos + VEC2((random_float() - 0.5f) * size.x, (random_float() - 0.5f) * size.y);
    p.life_span = 0.5f;
    p.start_size = 16;
    p.end_size = 0;
    p.rot = random_float() * PI * 2;
    p.rot_speed = PI * 2;
    p.gravity = 500;
    p.friction = 0.9f;
    p.flow_factor = 0.0f;
    add(PARTGROUP_GENERAL, p);
}

void EFFECTS::smoke_trail(VEC2 pos, VEC2 vel) {
    if (!add_smoke)
        return;
    PARTICLE p;
    p.sprite = SPRITE_PART_SMOKE;
    p.pos = pos;
    // The random part adds 50 units of speed in some direction, so puffs spread even when vel is
    // nearly zero.
    p.vel = vel + random_dir() * 50.0f;
    p.life_span = 0.5f + random_float() * 0.5f;
    p.start_size = 12 + random_float() * 8;
    p.end_size = 0;
    p.friction = 0.7f;
    p.gravity = random_float() * -500.0f;
    add(PARTGROUP_PROJECTILE_TRAIL, p);
}

// Like smoke_trail, but on the add_trail clock, with larger grey puffs in the general group.
void EFFECTS::skid_trail(VEC2 pos, VEC2 vel) {
    if (!add_trail)
        return;
    PARTICLE p;
    p.sprite = SPRITE_PART_SMOKE;
    p.pos = pos;
    p.vel = vel + random_dir() * 50.0f;
    p.life_span = 0.5f + random_float() * 0.5f;
    p.start_size = 24 + random_float() * 12;
    p.end_size = 0;
    p.friction = 0.7f;
    p.gravity = random_float() * -500.0f;
    p.color = VEC4(0.75f, 0.75f, 0.75f, 1.0f);
    add(PARTGROUP_GENERAL, p);
}

void EFFECTS::bullet_trail(VEC2 pos) {
    if (!add_trail)
        return;
    PARTICLE p;
    p.sprite = SPRITE_PART_BALL;
    p.pos = pos;
    p.life_span = 0.25f + random_float() * 0.25f;
    p.start_size = 8;
    p.end_size = 0;
    p.friction = 0.7f;
    add(PARTGROUP_PROJECTILE_TRAIL, p);
}

void EFFECTS::spawn(VEC2 pos) {
    for (int i = 0; i < 32; i++) {
        PARTICLE p;
        p.sprite = SPRITE_PART_SHELL;
        p.pos = pos;
        float r = random_float();
        // Cubing favours slow shells, giving a dense core with a few fast outliers: r = 0.5 yields
        // a speed of 75, r = 1 yields 600.
        p.vel = random_dir() * (r * r * r * 600.0f);
        p.life_span = 0.3f + random_float() * 0.3f;
        p.start_size = 64 + random_float() * 32;
        p.end_size = 0;
        p.rot = random_float() * PI * 2;
        p.rot_speed = random_float();
        p.gravity = random_float() * -400.0f;
        p.friction = 0.7f;
        p.color = VEC4(181 / 255.0f, 80 / 255.0f, 203 / 255.0f, 1.0f);
        add(PARTGROUP_GENERAL, p);
    }
    play(SOUND_PLAYER_SPAWN, pos);
}

void EFFECTS::death(VEC2 pos, int cid) {
    // White is the fallback tone when the id is out of range or no skin is loaded; the range check
    // must come before the clients array is indexed.
    VEC4 tone(1, 1, 1, 1);
    // The death item's client id is only counted by validation: any value may arrive.
    if (snap_client_id_ok(cid) && skin_table_size() > 0) {
        const LOADED_SKIN *skin = skin_table_entry(game_client.clients[cid].skin_index);
        tone = VEC4(skin->body_tone[0], skin->body_tone[1], skin->body_tone[2], 1.0f);
    }
    for (int i = 0; i < 64; i++) {
        PARTICLE p;
        // Picks one of three splats by offset, so their sprite numbers must stay consecutive.
        p.sprite = SPRITE_PART_SPLAT01 + (rand() & 0x7fff) % 3;
        p.pos = pos;
        p.vel = random_dir() * ((random_float() + 0.1f) * 900.0f);
        p.life_span = 0.3f + random_float() * 0.3f;
        p.start_size = 24 + random_float() * 16;
        p.end_size = 0;
        p.rot = random_float() * PI * 2;
        p.rot_speed = (random_float() - 0.5f) * PI;
        p.gravity = 800;
        p.friction = 0.8f;
        float shade = 0.75f + random_float() * 0.25f;
        // One shade from 0.75 to 1 scales all three channels, so the pieces vary in brightness but
        // keep the skin's hue.
        p.color = VEC4(tone.r * shade, tone.g * shade, tone.b * shade, 0.75f);
        add(PARTGROUP_GENERAL, p);
    }
}

// The single shrinking flash shared by explosion and hammer_hit; it has no velocity and plays no
// sound, leaving that to the caller.
static void explosion_flash(VEC2 pos) {
    PARTICLE p;
    p.sprite = SPRITE_PART_EXPL01;
    p.pos = pos;
    p.life_span = 0.4f;
    p.start_size = 150;
    p.end_size = 0;
    p.rot = random_float() * PI * 2;
    add(PARTGROUP_EXPLOSIONS, p);
}

void EFFECTS::explosion(VEC2 pos) {
    explosion_flash(pos);
    for (int i = 0; i < 24; i++) {
        PARTICLE p;
        p.sprite = SPRITE_PART_SMOKE;
        p.pos = pos;
        // Speeds of 1000 to 1200 throw the smoke out as a ring of nearly even radius.
        p.vel = random_dir() * ((1.0f + random_float() * 0.2f) * 1000.0f);
        p.life_span = 0.5f + random_float() * 0.4f;
        p.start_size = 32 + random_float() * 8;
        p.end_size = 0;
        p.gravity = random_float() * -800.0f;
        p.friction = 0.4f;
        float grey = mix(0.75f, 0.5f, random_float());
        p.color = VEC4(grey, grey, grey, 1.0f);
        add(PARTGROUP_GENERAL, p);
    }
}

void EFFECTS::hammer_hit(VEC2 pos) {
    explosion_flash(pos);
    play(SOUND_HAMMER_HIT, pos);
}
