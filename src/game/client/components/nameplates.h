// NAMEPLATES: the names above the other pibs, fading out away from the aim unless always shown.
//
// Names come from the server; they are drawn as text only (never as a format), with control
// bytes already replaced.
#pragma once
#include "game/client/component.h"

class NAMEPLATES : public COMPONENT {
public:
    void render() override;
};
