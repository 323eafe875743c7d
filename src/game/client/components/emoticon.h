// The emoticon wheel: held open by a key, the mouse picks one of twelve, releasing sends it.
#pragma once
#include "game/client/component.h"
#include "game/vmath.h"

class EMOTICON : public COMPONENT {
public:
    void register_commands() override;
    void reset() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;
    bool mouse_moved(float x, float y) override;

    void send(int emoticon);

    bool active = false, was_active = false;
    VEC2 selector_mouse;
    int selected = -1;
};

// The wheel slot (0..11) a mouse offset points at, or -1 inside the 100-unit dead circle.
int emoticon_slot(VEC2 selector_mouse);
