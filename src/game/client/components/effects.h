// The named effects other components trigger: each starts particles and may play a sound.
//
// Trails and shine are paced: each adds at most one particle per 1/100 s, however often the
// caller asks, so a fast frame rate does not thicken the smoke.
#pragma once
#include <cstdint>

#include "game/client/component.h"
#include "game/vmath.h"

class EFFECTS : public COMPONENT {
public:
    void render() override;   // updates the pacing

    void air_jump(VEC2 pos);
    void damage_indicator(VEC2 pos, VEC2 dir);
    void power_shine(VEC2 pos, VEC2 size);
    void smoke_trail(VEC2 pos, VEC2 vel);
    void skid_trail(VEC2 pos, VEC2 vel);
    void bullet_trail(VEC2 pos);
    void spawn(VEC2 pos);
    void death(VEC2 pos, int cid);   // the body tone of that slot's skin when cid is 0..15
    void explosion(VEC2 pos);
    void hammer_hit(VEC2 pos);

    bool add_trail = false, add_smoke = false;

private:
    int64_t trail_time_ = 0, smoke_time_ = 0;
};
