// Developer overlays: the tuning table against its defaults with the speed ramp, and the local
// pib's speed, position and the protocol's range-check failures.
#pragma once
#include "game/client/component.h"

class DEBUGHUD : public COMPONENT {
public:
    void render() override;
};
