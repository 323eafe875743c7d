/*
 * Runs a fixed pool of particles as index-linked lists: one of free slots and one of live
 * particles per group. Adding moves a slot from the free list to the head of a group, and updating
 * moves the live ones and gives expired slots back. The component's own render step only advances
 * time; drawing goes through three RENDER_GROUP members that call back into their owner. The lists
 * must be set up before use, which the constructor does through reset().
 */
#include "game/client/components/particles.h"

#include <cmath>
#include <cstdlib>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "game/client/content.h"
#include "game/client/render.h"
#include "game/collision.h"

static float random_float() { return (float)(rand() & 0x7fff) / 32767.0f; }

// Shared by every pool in the process, as the pacing of friction does not depend on which
// particles are alive.
static float friction_fraction = 0.0f;

void RENDER_GROUP::render() { owner->render_group(group); }

PARTICLES::PARTICLES() {
    render_trails.owner = render_explosions.owner = render_general.owner = this;
    render_trails.group = PARTGROUP_PROJECTILE_TRAIL;
    render_explosions.group = PARTGROUP_EXPLOSIONS;
    render_general.group = PARTGROUP_GENERAL;
    last_time_ = 0;
    reset();
}

void PARTICLES::reset() {
    for (int i = 0; i < PARTICLES_MAX; i++) {
        pool_[i].prev = i - 1;
        pool_[i].next = i + 1 < PARTICLES_MAX ? i + 1 : -1;
    }
    first_free_ = 0;
    for (int g = 0; g < PARTGROUP_COUNT; g++)
        first_part_[g] = -1;
}

void PARTICLES::add(int group, const PARTICLE &particle) {
    if (!idx_ok(group, PARTGROUP_COUNT) || first_free_ == -1)
        return;
    int id = first_free_;
    first_free_ = pool_[id].next;
    if (first_free_ != -1)
        pool_[first_free_].prev = -1;

    // The copy brings the caller's link fields and life along, so they are set again afterwards.
    pool_[id] = particle;
    pool_[id].life = 0.0f;
    pool_[id].prev = -1;
    pool_[id].next = first_part_[group];
    if (first_part_[group] != -1)
        pool_[first_part_[group]].prev = id;
    first_part_[group] = id;
}

void PARTICLES::update(float dt) {
    // Written so that NaN fails as well; a zero would break the 1 / dt below.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        return;

    friction_fraction += dt;
    if (friction_fraction > 2.0f)
        friction_fraction = 0.0f;   // a long stall would otherwise stop everything dead
    int friction_steps = 0;
    // Friction acts in steps of 0.05 whatever the frame rate: from 0, a dt of 0.12 gives two steps
    // and carries 0.02 over.
    while (friction_fraction > 0.05f) {
        friction_steps++;
        friction_fraction -= 0.05f;
    }

    for (int g = 0; g < PARTGROUP_COUNT; g++) {
        int i = first_part_[g];
        while (i != -1) {
            PARTICLE &p = pool_[i];
            // Read before the slot may move to the free list, which overwrites `p.next`.
            int next = p.next;
            p.vel.y += p.gravity * dt;
            for (int f = 0; f < friction_steps; f++)
                p.vel = p.vel * p.friction;
            VEC2 step = p.vel * dt;
            collision_move_point(&p.pos, &step, 0.1f + 0.9f * random_float(), nullptr);
            // `step` went in by pointer, so a change the collision made to it carries over into
            // the velocity.
            p.vel = step * (1.0f / dt);
            p.life += dt;
            p.rot += dt * p.rot_speed;

            if (p.life > p.life_span) {
                if (p.prev != -1)
                    pool_[p.prev].next = p.next;
                else
                    first_part_[g] = p.next;
                if (p.next != -1)
                    pool_[p.next].prev = p.prev;
                p.prev = -1;
                p.next = first_free_;
                if (first_free_ != -1)
                    pool_[first_free_].prev = i;
                first_free_ = i;
            }
            i = next;
        }
    }
}

void PARTICLES::render() {
    int64_t now = sys_time_get();
    // The first frame takes itself as the start, so dt is 0 and update returns at once.
    if (last_time_ == 0)
        last_time_ = now;
    update((float)((double)(now - last_time_) / (double)sys_time_freq()));
    last_time_ = now;
}

void PARTICLES::render_group(int group) {
    gfx_blend_normal();
    content_texture_set(IMAGE_PARTICLES);
    gfx_quads_begin();
    for (int i = first_part_[group]; i != -1; i = pool_[i].next) {
        const PARTICLE &p = pool_[i];
        atlas_pick_number(p.sprite);
        // A life of 0.5 out of 2 gives 0.25, so the size is a quarter of the way from start to
        // end.
        float a = p.life_span > 0.0f ? p.life / p.life_span : 1.0f;
        float size = mix(p.start_size, p.end_size, a);
        gfx_quads_setrotation(p.rot);
        gfx_quads_setcolor(p.color.r, p.color.g, p.color.b, p.color.a);
        gfx_quads_draw(p.pos.x, p.pos.y, size, size);
    }
    gfx_quads_end();
}

int PARTICLES::live_count() const {
    int n = 0;
    for (int g = 0; g < PARTGROUP_COUNT; g++)
        for (int i = first_part_[g]; i != -1; i = pool_[i].next)
            n++;
    return n;
}

const PARTICLE *PARTICLES::group_head(int group) const {
    if (!idx_ok(group, PARTGROUP_COUNT) || first_part_[group] == -1)
        return nullptr;
    return &pool_[first_part_[group]];
}
