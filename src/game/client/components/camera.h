// CAMERA: where the view looks: on the local pib, pushed towards the aim past a dead zone by the
// follow factor, or for spectators wherever the controls' view position is.
#pragma once
#include "game/client/component.h"
#include "game/vmath.h"

class CAMERA : public COMPONENT {
public:
    VEC2 center;
    float zoom = 1.0f;
    void render() override;
};
