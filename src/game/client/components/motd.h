// The server's message of the day: a box in the middle of the screen for cl_motd_time seconds.
#pragma once
#include <cstdint>

#include "game/client/component.h"

enum { MOTD_MAX_TEXT = 900 };

class MOTD : public COMPONENT {
public:
    void reset() override { clear(); }
    void render() override;
    void handle_message(int msg_type, const void *msg) override;
    bool handle_input(const INPUT_EVENT &event) override;

    bool is_active() const;
    void clear() { show_until = 0; }

    char text[MOTD_MAX_TEXT] = "";   // keeps its line breaks
    int64_t show_until = 0;
};
