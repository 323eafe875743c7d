// The server's broadcast: one line shown at the top of the screen for ten seconds.
#pragma once
#include <cstdint>

#include "game/client/component.h"

enum { BROADCAST_MAX_TEXT = 1024 };

class BROADCAST : public COMPONENT {
public:
    void reset() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;

    char text[BROADCAST_MAX_TEXT] = "";   // single line, cut on a character boundary
    int64_t show_until = 0;               // platform clock; 0 hides
};
