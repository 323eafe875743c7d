// Draws the projectiles, pickups, flags and laser beams of the current snapshot.
//
// Positions come from the snapshot items themselves: projectiles are computed from their start
// and the server's tuning, so they fly smoothly between snapshots; pickups and flags are
// interpolated with the previous snapshot. Values the server chose (types, teams, carriers,
// ticks) never index a table unchecked.
#pragma once
#include "game/client/component.h"
#include "game/protocol.h"

class ITEMS : public COMPONENT {
public:
    void render() override;

    void render_projectile(const OBJ_PROJECTILE *p, int id);
    void render_pickup(const OBJ_PICKUP *prev, const OBJ_PICKUP *cur);
    void render_flag(const OBJ_FLAG *prev, const OBJ_FLAG *cur);
    void render_laser(const OBJ_LASER *l);
};

// The projectile's age in seconds at the drawn moment; computed in double, as start ticks are
// any 32-bit value.
float items_projectile_time(int previous_tick, int start_tick, float tick_time);
// How far a laser has faded, 0 (fresh) to 1 (gone); a bounce delay of 0 or less means no fade.
float items_laser_fade(float ms, float bounce_delay);
