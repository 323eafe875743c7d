/*
 * Holds the chat history and the input line, and draws both. Server messages enter through
 * handle_message and add_line into a ring of lines, where current_line is the newest and a time of
 * 0 marks an unused slot. Typed text goes the other way: enable_mode opens the input, handle_input
 * edits it, and Return passes it to say, which sends it to the server. say adds nothing to the
 * history itself.
 */
#include "game/client/components/chat.h"

#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/sounds.h"
#include "game/client/gameclient.h"
#include "game/protocol.h"

static void con_say(const CONSOLE_RESULT *result, void *user) {
    ((CHAT *)user)->say(0, console_arg_str(result, 0));
}
static void con_say_team(const CONSOLE_RESULT *result, void *user) {
    ((CHAT *)user)->say(1, console_arg_str(result, 0));
}

static void con_chat(const CONSOLE_RESULT *result, void *user) {
    const char *mode = console_arg_str(result, 0);
    if (strcmp(mode, "all") == 0)
        ((CHAT *)user)->enable_mode(0);
    else if (strcmp(mode, "team") == 0)
        ((CHAT *)user)->enable_mode(1);
    else
        sys_log("console", "expected all or team as mode");
}

void CHAT::register_commands() {
    // The command records are static because the console is given their addresses, which must stay
    // valid after this function returns.
    static CONSOLE_COMMAND say_cmd = {"say",         "r",    CMD_CLIENT | CMD_NEEDS_SERVER, con_say, nullptr,
                                      "Say in chat", nullptr};
    static CONSOLE_COMMAND say_team = {
        "say_team", "r", CMD_CLIENT | CMD_NEEDS_SERVER, con_say_team, nullptr, "Say in team chat", nullptr};
    static CONSOLE_COMMAND chat = {"chat",   "s",     CMD_CLIENT | CMD_NEEDS_FRAME,
                                   con_chat, nullptr, "Enable chat with all/team mode",
                                   nullptr};
    say_cmd.user = say_team.user = chat.user = this;
    console_add_command(&say_cmd);
    console_add_command(&say_team);
    console_add_command(&chat);
}

void CHAT::state_changed(int new_state, int old_state) {
    // Clears on leaving a state up to CLIENT_CONNECTING, not on entering one, so the old lines
    // stay in place after a connection ends and go when the next one moves on.
    if (old_state <= CLIENT_CONNECTING) {
        mode = CHAT_CLOSED;
        for (CHAT_LINE &line : lines)
            line.time = 0;
        current_line = 0;
    }
}

void CHAT::add_line(int client_id, int team, const char *text) {
    // Steps before writing, so current_line is the newest entry and the oldest is overwritten once
    // the ring is full.
    current_line = (current_line + 1) % CHAT_MAX_LINES;
    CHAT_LINE &line = lines[current_line];
    line.time = sys_time_get();
    line.client_id = client_id;
    line.team = team;
    // name_color is -2 for neutral, -1 for a spectator, 0 for the default team and 1 for
    // TEAM_BLUE. It is fixed on arrival, so a later team change does not recolour old lines.
    line.name_color = -2;

    // Format into a buffer of the line's size and cut on a character boundary: a message may be
    // as long as the packet.
    if (client_id == -1) {
        sys_str_copy(line.name, "*** ", sizeof(line.name));
        sys_str_copy_utf8(line.text, text, sizeof(line.text));
    } else {
        // An id out of range gives a null slot: the line is kept with an empty name and the
        // neutral colour.
        const CLIENT_SLOT *slot = snap_client_id_ok(client_id) ? &game_client.clients[client_id] : nullptr;
        sys_str_copy_utf8(line.name, slot ? slot->name : "", sizeof(line.name));
        line.text[0] = ':';
        line.text[1] = ' ';
        // The size is two less because ": " already takes the first two bytes.
        sys_str_copy_utf8(line.text + 2, text, (int)sizeof(line.text) - 2);
        if (slot) {
            // The game item can be null, in which case the name stays neutral.
            const OBJ_GAME *game = game_client.snap.game_item;
            if (slot->team == TEAM_SPECTATORS)
                line.name_color = -1;
            else if (game && (game->flags & GAMEFLAG_TEAMS))
                line.name_color = slot->team == TEAM_BLUE ? 1 : 0;
        }
    }
    sys_str_single_line(line.name);
    sys_str_single_line(line.text);
    sys_log("chat", "%s%s", line.name, line.text);
}

void CHAT::handle_message(int msg_type, const void *msg) {
    if (msg_type != MSGTYPE_SV_CHAT)
        return;
    const GAMEMSG_SV_CHAT *m = (const GAMEMSG_SV_CHAT *)msg;
    add_line(m->cid, m->team, m->message);
    if (game_client.sounds)
        game_client.sounds->play(CHN_GUI, m->cid >= 0 ? SOUND_CHAT_CLIENT : SOUND_CHAT_SERVER, VEC2(0, 0));
}

void CHAT::say(int team, const char *text) {
    // msg only points at the text, so the text must stay valid until it has been packed below.
    GAMEMSG_CL_SAY msg = {team, text};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_CL_SAY, &msg) != 0 || client_send_msg(&packer, MSG_VITAL) != 0)
        sys_log("chat", "message too long");
}

void CHAT::enable_mode(int team) {
    // Ignored while the input is open, so a second chat command neither wipes a half-typed line
    // nor switches its team.
    if (mode != CHAT_CLOSED)
        return;
    mode = team ? CHAT_TEAM : CHAT_ALL;
    line_input_clear(&input);
    // Drops the events still queued, so the stroke that opened the chat does not end up as text in
    // it.
    inp_clear_events();
}

bool CHAT::handle_input(const INPUT_EVENT &event) {
    if (mode == CHAT_CLOSED)
        return false;
    if ((event.flags & INPFLAG_PRESS) && event.key == KEY_ESCAPE) {
        mode = CHAT_CLOSED;
    } else if ((event.flags & INPFLAG_PRESS) && (event.key == KEY_RETURN || event.key == KEY_KP_ENTER)) {
        // Return on an empty line just closes the input. The comparison yields 1 for team chat and
        // 0 for all, as say expects.
        if (line_input_length(&input) > 0)
            say(mode == CHAT_TEAM, line_input_text(&input));
        mode = CHAT_CLOSED;
    } else {
        line_input_process(&input, event);
    }
    // While open, the chat consumes every event, releases included, so components after it in the
    // input list see none of them.
    return true;
}

void CHAT::render() {
    float width = 300.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, width, 300);
    const float line_width = 200.0f;

    if (mode != CHAT_CLOSED && !menus_is_active()) {
        TEXT_CURSOR cursor;
        gfx_text_set_cursor(&cursor, 10, 280, 8, TEXTFLAG_RENDER);
        cursor.line_width = line_width;
        gfx_text_ex(&cursor, mode == CHAT_ALL ? "All: " : "Team: ", -1);
        const char *text = line_input_text(&input);
        int caret = line_input_cursor(&input);
        // caret serves as the length here, so only the text before it is drawn. The bar is then
        // drawn with a copy of the cursor, and the rest continues from the original one, so the
        // bar takes no width and the text does not shift as it moves.
        gfx_text_ex(&cursor, text, caret);
        TEXT_CURSOR marker = cursor;
        gfx_text_ex(&marker, "|", -1);
        gfx_text_ex(&cursor, text + caret, -1);
    }

    // Lines are stacked upwards from here, newest at the bottom.
    float y = 272.0f;
    int64_t now = sys_time_get(), freq = sys_time_freq();
    gfx_text_batch_begin();
    for (int i = 0; i < CHAT_MAX_LINES; i++) {
        // In C++ the remainder of a negative number is negative, hence the added CHAT_MAX_LINES:
        // with current_line 0 and i 1, -1 becomes CHAT_MAX_LINES - 1, the last slot.
        const CHAT_LINE &line =
            lines[((current_line - i) % CHAT_MAX_LINES + CHAT_MAX_LINES) % CHAT_MAX_LINES];
        // Lines are visited newest first, so the first unused one or one older than 15 seconds
        // means the rest can be skipped as well.
        if (line.time == 0 || now > line.time + 15 * freq)
            break;

        // A first pass without TEXTFLAG_RENDER only measures. It must use the same size, width and
        // strings as the drawing pass, or wrapped messages would overlap.
        TEXT_CURSOR measure;
        gfx_text_set_cursor(&measure, 0, 0, 7, 0);
        measure.line_width = line_width;
        gfx_text_ex(&measure, line.name, -1);
        gfx_text_ex(&measure, line.text, -1);
        // Measuring began at y 0, so measure.y is the offset of the last wrapped row, and the font
        // size adds that row's own height.
        y -= measure.y + measure.font_size;
        // A message that would start above 200 is left out whole, along with all older ones.
        if (y < 200.0f)
            break;

        TEXT_CURSOR cursor;
        gfx_text_set_cursor(&cursor, 10, y, 7, TEXTFLAG_RENDER);
        cursor.line_width = line_width;
        // The order decides: a server line or team message keeps its own colour whatever team the
        // sender is in.
        if (line.client_id == -1)
            gfx_text_color(1, 1, 0.5f, 1);
        else if (line.team)
            gfx_text_color(0.45f, 0.9f, 0.45f, 1);
        else if (line.name_color == 0)
            gfx_text_color(1, 0.5f, 0.5f, 1);
        else if (line.name_color == 1)
            gfx_text_color(0.7f, 0.7f, 1, 1);
        else if (line.name_color == -1)
            gfx_text_color(0.75f, 0.5f, 0.75f, 1);
        else
            gfx_text_color(0.8f, 0.8f, 0.8f, 1);
        gfx_text_ex(&cursor, line.name, -1);

        // The text needs its own choice, or it would be drawn in the name's colour.
        if (line.client_id == -1)
            gfx_text_color(1, 1, 0.5f, 1);
        else if (line.team)
            gfx_text_color(0.65f, 1, 0.65f, 1);
        else
            gfx_text_color(1, 1, 1, 1);
        gfx_text_ex(&cursor, line.text, -1);
    }
    gfx_text_batch_end();
    // The text colour persists between calls, so white is restored for whatever draws next.
    gfx_text_color(1, 1, 1, 1);
}
