// PLAYERS: every active pib with its animation, hook chain, weapon and hands, chat bubble and
// emoticon; the local pib last, so it is drawn on top, and from the prediction when it runs.
//
// Positions come interpolated between the previous and the current snapshot (or prediction);
// every number from the server that picks a sprite or bounds a loop is clamped first (weapon,
// emoticon, chain length), and angles convert to ints with saturation.
#pragma once
#include "game/client/component.h"
#include "game/protocol.h"
#include "game/vmath.h"

struct PIB_LOOK;
struct ANIM_POSE;
struct PLAYER_FRAME;

class PLAYERS : public COMPONENT {
public:
    void render() override;
    // One pib of client `cid` from its previous and current records, as render() draws each.
    void render_player(const OBJ_CHARACTER *prev_char, const OBJ_CHARACTER *cur_char, int cid);

private:
    float last_skid_time = -1.0f;   // one pace for every player's skid sound
    unsigned random_state = 1;
    int random_int();
    void player_motion(PLAYER_FRAME &f);
    void player_feet(PLAYER_FRAME &f);
    void render_hook(const PLAYER_FRAME &f);
    void render_weapon(const PLAYER_FRAME &f);
};

// A hand of `look` at centre + dir, turned by angle_offset and pushed by offset along and across
// dir (mirrored for a pib looking left).
void draw_hand(const PIB_LOOK *look, VEC2 centre, VEC2 dir, float angle_offset, VEC2 offset);
