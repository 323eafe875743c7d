// The running vote (description, counts, time left) and the list of vote options the server
// offers; also the commands that call and cast votes.
//
// Everything here is server text: descriptions and options are copied into fixed buffers, cut
// on a character boundary and kept to one line, and the option list is capped, so a server
// flooding options only fills it.
// Limits: 512 options of at most 511 bytes each.
#pragma once
#include <cstdint>

#include "game/client/component.h"

struct UI_RECT;

enum { VOTE_MAX_TEXT = 512, VOTE_MAX_OPTIONS = 512 };

class VOTING : public COMPONENT {
public:
    void register_commands() override;
    void reset() override;
    void render() override {}
    void handle_message(int msg_type, const void *msg) override;

    void call_kick(int client_id);
    void call_option(int index);   // an index outside the list calls nothing
    void vote(int value);          // 1 yes, -1 no
    bool is_active() const { return close_time != 0; }
    int seconds_left() const;
    void render_bars(const UI_RECT *rect, bool with_text) const;

    int num_options() const { return num_options_; }
    const char *option(int index) const;   // "" outside the list

    int64_t close_time = 0;   // platform clock; 0 = no vote
    char description[VOTE_MAX_TEXT] = "";
    char command[VOTE_MAX_TEXT] = "";
    int yes = 0, no = 0, pass = 0, total = 0;

private:
    void clear_vote();
    char options_[VOTE_MAX_OPTIONS][VOTE_MAX_TEXT];
    int num_options_ = 0;
};

// The share of a bar's width one count takes: clamped, so a server's counts never draw past it.
float voting_bar_fraction(int count, int total);
