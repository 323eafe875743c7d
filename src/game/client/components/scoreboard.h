// The scoreboard: team tables with scores, names, pings and pibs, the goals and the spectators.
// Shown while its key is held, for a dead local player, and at game over.
//
// Rows come from the snapshot's player_info items, at most one per client id (the first in
// snapshot order) and only for ids 0..15, so a hostile snapshot cannot add rows past 16.
#pragma once
#include "game/client/component.h"
#include "game/protocol.h"

enum { SCOREBOARD_SPECTATORS_TEXT = 1024 };

class SCOREBOARD : public COMPONENT {
public:
    void register_commands() override;
    void reset() override { active = false; }
    void render() override;

    bool active = false;
};

// The snapshot's player_info items in snapshot order, the first for each client id 0..15 only.
int scoreboard_players(const OBJ_PLAYER_INFO **out);
// Those of `team`, sorted by score, highest first; equal scores keep their order.
int scoreboard_team(const OBJ_PLAYER_INFO *const *players, int count, int team, const OBJ_PLAYER_INFO **out);
// "Spectators: " and the spectators' names, separated by ", ", ended by "..." when cut short.
void scoreboard_spectators_text(const OBJ_PLAYER_INFO *const *players, int count, char *out, int size);
// The tables, the goals and the spectators for these players (the render step after deciding to show).
void scoreboard_draw(const OBJ_PLAYER_INFO *const *players, int count);
