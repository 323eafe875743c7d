// The kill feed: the last five kills in the top right corner, each for ten seconds.
#pragma once
#include "game/client/component.h"

enum { KILLMSG_MAX = 5 };

class KILLMESSAGES : public COMPONENT {
public:
    struct ENTRY {
        int weapon;           // negative: no weapon shown
        int victim, killer;   // 0..15, checked by the message reader
        int special_flags;
        int tick;
    };

    void reset() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;

    // The layout in the feed's 1800-high screen: the right margin and first line's top (below
    // the frame counter), the name size, the pib and weapon icon sizes and the gap between parts.
    static constexpr float MARGIN = 60, TOP = 120, FONT = 36, PIB = 64, ICON = 96, GAP = 12;
    static constexpr float NAME_MAX_WIDTH = 420;

    ENTRY entries[KILLMSG_MAX];
    int newest = 0;
};
