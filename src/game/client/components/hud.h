// The heads-up display: clock, team scores and flags, warm-up, health and ammo, the vote banner,
// warnings and the aim cursor.
//
// Every count that comes from the snapshot is bounded before it drives a loop or an index.
#pragma once
#include "game/client/component.h"

class HUD : public COMPONENT {
public:
    void reset() override {}
    void render() override;
};

// Weapon numbers as table indices: a non-negative remainder, as snapshots may carry negatives.
inline int hud_weapon_index(int weapon) { return ((weapon % 6) + 6) % 6; }
// The clock text "%d:%02d": the time left with a time limit (never below 0, 0 once the game is
// over), else the time played. Ticks are any 32-bit values.
void hud_clock_text(char *out, int size, int time_limit, int current_tick, int round_start_tick,
                    bool game_over);
