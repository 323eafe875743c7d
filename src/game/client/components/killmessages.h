// The kill feed: the last five kills in the top right corner, each for ten seconds.
#pragma once
#include "game/client/component.h"

enum { KILLMSG_MAX = 5 };

class KILLMESSAGES : public COMPONENT {
public:
    struct ENTRY {
        int weapon;   // negative: no weapon shown
        int victim, killer;   // 0..15, checked by the message reader
        int special_flags;
        int tick;
    };

    void reset() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;

    ENTRY entries[KILLMSG_MAX];
    int newest = 0;
};
