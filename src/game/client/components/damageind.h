// Damage stars: each hit throws a star out along the hit direction, where it spins and fades.
// Limits: 64 stars in flight; a further one is dropped.
#pragma once
#include "game/client/component.h"
#include "game/vmath.h"

enum { DAMAGEIND_MAX = 64 };

class DAMAGEIND : public COMPONENT {
public:
    void render() override;
    void create(VEC2 pos, VEC2 dir);
    int count() const { return num_items_; }
    // One frame of ageing and drawing with an explicit frame time (render uses the engine's).
    void step(float frame_time);

private:
    struct ITEM {
        VEC2 pos, dir;
        float life;   // seconds left
        float start_angle;
    };
    ITEM items_[DAMAGEIND_MAX];
    int num_items_ = 0;
};
