// Sound channels and playback of the content table's sound sets.
//
// A set holds one or more files; playing a set picks one at random, never the one played last
// when there is a choice, so repeated shots do not sound mechanical.
#pragma once
#include "game/client/component.h"
#include "game/vmath.h"

enum { CHN_GUI = 0, CHN_MUSIC = 1, CHN_WORLD = 2, CHN_GLOBAL = 3 };

class SOUNDS : public COMPONENT {
public:
    void init() override;
    void render() override;

    // A set outside the table, without files or with files that failed to load plays nothing.
    void play(int channel, int set, VEC2 pos);
    // Also puts a sv_soundglobal for the set into a running demo (never sent), so sounds the
    // client predicts itself are heard when the demo plays.
    void play_and_record(int channel, int set, VEC2 pos);
};
