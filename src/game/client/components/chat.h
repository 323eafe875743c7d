// The chat: the last lines of the game in the lower left corner, typing to everybody or to the
// own team, and a log line for each chat line.
//
// Lines are server text: they are cut into fixed buffers on a character boundary and kept to one
// line, so no chat line can pose as a server line or forge further log lines.
// Limits: 10 lines in the ring; a name keeps 63 bytes, a line 511.
#pragma once
#include <cstdint>

#include "game/client/component.h"
#include "game/client/lineinput.h"

enum { CHAT_MAX_LINES = 10 };
enum { CHAT_CLOSED = 0, CHAT_ALL = 1, CHAT_TEAM = 2 };

struct CHAT_LINE {
    int64_t time;     // platform clock when it arrived; 0 = empty slot
    int client_id;    // -1 for the server
    int team;         // 1 when sent to a team only
    int name_color;   // -2 none, -1 spectator, 0 red, 1 blue
    char name[64];
    char text[512];
};

class CHAT : public COMPONENT {
public:
    void state_changed(int new_state, int old_state) override;
    void register_commands() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;
    bool handle_input(const INPUT_EVENT &event) override;

    void add_line(int client_id, int team, const char *text);
    void say(int team, const char *text);
    void enable_mode(int team);

    LINE_INPUT input;
    CHAT_LINE lines[CHAT_MAX_LINES];
    int current_line = 0;
    int mode = CHAT_CLOSED;
};
