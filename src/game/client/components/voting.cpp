/*
 * Keeps the client's copy of the server's vote and option list, sends the player's own votes, and
 * draws the result bars. Server messages enter through handle_message, which fills the fields that
 * seconds_left, option and render_bars read. Calling or casting a vote changes nothing locally:
 * the counts move when the server's next status message arrives. A close_time other than 0 is what
 * marks a vote as running.
 */
#include "game/client/components/voting.h"

#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/client/ui.h"
#include "game/protocol.h"

static void send_callvote(const char *type, const char *value) {
    GAMEMSG_CL_CALLVOTE msg = {type, value};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_CL_CALLVOTE, &msg) == 0)
        client_send_msg(&packer, MSG_VITAL);
}

static void con_callvote(const CONSOLE_RESULT *result, void *user) {
    send_callvote(console_arg_str(result, 0), console_arg_str(result, 1));
}

// The user pointer is the VOTING object set in register_commands. A word other than yes or no, in
// any letter case, sends nothing.
static void con_vote(const CONSOLE_RESULT *result, void *user) {
    const char *arg = console_arg_str(result, 0);
    VOTING *voting = (VOTING *)user;
    if (sys_str_comp_nocase(arg, "yes") == 0)
        voting->vote(1);
    else if (sys_str_comp_nocase(arg, "no") == 0)
        voting->vote(-1);
}

void VOTING::register_commands() {
    // Both commands are static because the console is given their addresses, which have to outlive
    // this call.
    static CONSOLE_COMMAND callvote = {
        "callvote", "sr", CMD_CLIENT | CMD_NEEDS_SERVER, con_callvote, nullptr, "Call vote", nullptr};
    static CONSOLE_COMMAND vote_cmd = {
        "vote", "r", CMD_CLIENT | CMD_NEEDS_SERVER, con_vote, nullptr, "Vote yes/no", nullptr};
    vote_cmd.user = this;
    console_add_command(&callvote);
    console_add_command(&vote_cmd);
}

void VOTING::clear_vote() {
    close_time = 0;
    description[0] = 0;
    command[0] = 0;
    yes = no = pass = total = 0;
}

void VOTING::reset() { clear_vote(); }

void VOTING::call_kick(int client_id) {
    char id[16];
    sys_str_format(id, sizeof(id), "%d", client_id);
    send_callvote("kick", id);
}

void VOTING::call_option(int index) {
    if (idx_ok(index, num_options_))
        send_callvote("option", options_[index]);
}

void VOTING::vote(int value) {
    GAMEMSG_CL_VOTE msg = {value};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_CL_VOTE, &msg) == 0)
        client_send_msg(&packer, MSG_VITAL);
}

int VOTING::seconds_left() const {
    if (!close_time)
        return 0;
    // The division drops the fraction: 1.9 seconds left gives 1, and the final second gives 0.
    // Running out of time does not clear the vote; a message or reset does.
    return (int)((close_time - sys_time_get()) / sys_time_freq());
}

const char *VOTING::option(int index) const { return idx_ok(index, num_options_) ? options_[index] : ""; }

static void copy_line(char *dst, const char *src, int size) {
    sys_str_copy_utf8(dst, src, size);
    sys_str_single_line(dst);
}

void VOTING::handle_message(int msg_type, const void *msg) {
    if (msg_type == MSGTYPE_SV_VOTE_SET) {
        const GAMEMSG_SV_VOTE_SET *m = (const GAMEMSG_SV_VOTE_SET *)msg;
        // Clearing first means a timeout of 0 ends the vote, and a new vote does not start with
        // the counts of the previous one.
        clear_vote();
        if (m->timeout > 0) {
            copy_line(description, m->description, sizeof(description));
            copy_line(command, m->command, sizeof(command));
            close_time = sys_time_get() + sys_time_freq() * (int64_t)m->timeout;
        }
    } else if (msg_type == MSGTYPE_SV_VOTE_STATUS) {
        const GAMEMSG_SV_VOTE_STATUS *m = (const GAMEMSG_SV_VOTE_STATUS *)msg;
        yes = m->yes;
        no = m->no;
        pass = m->pass;
        total = m->total;
    } else if (msg_type == MSGTYPE_SV_VOTE_CLEAROPTIONS) {
        // The old texts stay in the buffers, but option and call_option check against the count
        // and no longer reach them.
        num_options_ = 0;
    } else if (msg_type == MSGTYPE_SV_VOTE_OPTION) {
        const GAMEMSG_SV_VOTE_OPTION *m = (const GAMEMSG_SV_VOTE_OPTION *)msg;
        if (num_options_ < VOTE_MAX_OPTIONS)
            copy_line(options_[num_options_++], m->command, VOTE_MAX_TEXT);
    }
}

// 3 of 8 gives 0.375 and 9 of 8 gives 1. The first test also keeps a total of 0 away from the
// division.
float voting_bar_fraction(int count, int total) {
    if (total <= 0 || count <= 0)
        return 0.0f;
    return count >= total ? 1.0f : (float)count / (float)total;
}

static void draw_count(int count, float x, float w, float y, float size) {
    if (count == 0 || w <= 0.0f)
        return;
    char text[16];
    sys_str_format(text, sizeof(text), "%d", count);
    gfx_text(x + w / 2 - gfx_text_width(size, text, -1) / 2, y, size, text, -1);
}

// The yes bar grows from the left edge and the no bar from the right, over a mark at the middle
// that shows where half of the votes lies.
void VOTING::render_bars(const UI_RECT *rect, bool with_text) const {
    float h = rect->h;
    rounded_rect_fill(rect, VEC4(0.8f, 0.8f, 0.8f, 0.5f), CORNER_ALL, h / 3);
    UI_RECT mark = {rect->x + rect->w / 2 - h / 4, rect->y, h / 2, h};
    rounded_rect_fill(&mark, VEC4(0.4f, 0.4f, 0.4f, 0.5f), CORNER_ALL, h / 4);
    if (total <= 0)
        return;

    // The counts arrive separately from the total: keep both bars inside the rect together.
    float yes_part = voting_bar_fraction(yes, total);
    float no_part = voting_bar_fraction(no, total);
    // Yes keeps its width and no gives way: 7 yes and 5 no of 10 would need 1.2 of the width, so
    // no is cut from 0.5 to 0.3.
    if (yes_part + no_part > 1.0f)
        no_part = 1.0f - yes_part;
    float text_size = h * 0.75f;

    UI_RECT yes_rect = {rect->x, rect->y, rect->w * yes_part, h};
    if (yes_rect.w > 0) {
        rounded_rect_fill(&yes_rect, VEC4(0.2f, 0.9f, 0.2f, 0.85f), CORNER_ALL, h / 3);
        if (with_text)
            draw_count(yes, yes_rect.x, yes_rect.w, rect->y, text_size);
    }
    // Anchored to the right edge: in a rect 200 wide, a part of 0.3 starts at 140 and is 60 wide.
    UI_RECT no_rect = {rect->x + rect->w * (1.0f - no_part), rect->y, rect->w * no_part, h};
    if (no_rect.w > 0) {
        rounded_rect_fill(&no_rect, VEC4(0.9f, 0.2f, 0.2f, 0.85f), CORNER_ALL, h / 3);
        if (with_text)
            draw_count(no, no_rect.x, no_rect.w, rect->y, text_size);
    }
    if (with_text) {
        // The pass count is centred in the gap between the bars; when they touch, the width is 0
        // and draw_count draws nothing.
        float left = rect->x + yes_rect.w, right = no_rect.x;
        draw_count(pass, left, right - left, rect->y, text_size);
    }
}
