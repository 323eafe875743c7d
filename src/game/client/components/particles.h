// A fixed pool of short-lived sprites that fly with gravity and friction and bounce off the map.
//
// The pool is one array of 8192 entries threaded onto a free list and three group lists (trails,
// explosions, general particles); each group is drawn by its own RENDER_GROUP at its place in the
// component order, so trails sit behind the pibs and sparks in front. Adding and removing are
// list operations; nothing allocates after start-up.
// Limits: 8192 live particles; with the pool full a new particle is dropped.
#pragma once
#include <cstdint>

#include "game/client/component.h"
#include "game/vmath.h"

struct PARTICLE {
    VEC2 pos = VEC2(0, 0);
    VEC2 vel = VEC2(0, 0);   // units per second
    int sprite = 0;
    float flow_factor = 1.0f;
    float life_span = 0.0f;   // seconds
    float start_size = 32.0f, end_size = 32.0f;
    float rot = 0.0f, rot_speed = 0.0f;   // radians, radians per second
    float gravity = 0.0f;                 // units per second squared
    float friction = 0.0f;                // velocity factor per 1/20 s
    VEC4 color = VEC4(1, 1, 1, 1);
    // Set by the pool.
    float life = 0.0f;
    int prev = -1, next = -1;
};

enum { PARTICLES_MAX = 8192 };
enum { PARTGROUP_PROJECTILE_TRAIL = 0, PARTGROUP_EXPLOSIONS = 1, PARTGROUP_GENERAL = 2, PARTGROUP_COUNT = 3 };

class PARTICLES;

class RENDER_GROUP : public COMPONENT {
public:
    PARTICLES *owner = nullptr;
    int group = 0;
    void render() override;
};

class PARTICLES : public COMPONENT {
public:
    PARTICLES();
    void reset() override;
    void render() override;   // advances by the time since its last render

    void add(int group, const PARTICLE &particle);   // a group outside 0..2 adds nothing
    // A step that is zero, negative or not finite is skipped: velocities are divided by it.
    void update(float seconds);
    void render_group(int group);
    int live_count() const;                        // for tests and the debug overlay
    const PARTICLE *group_head(int group) const;   // the newest of a group, or null

    RENDER_GROUP render_trails, render_explosions, render_general;

private:
    PARTICLE pool_[PARTICLES_MAX];
    int first_free_;
    int first_part_[PARTGROUP_COUNT];
    int64_t last_time_;
};
