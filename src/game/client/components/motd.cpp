/*
 * Holds the server's message together with a deadline on the system clock. A message sets both,
 * and until the deadline passes the box is drawn and takes Escape. Closing it merely zeroes the
 * deadline, so the text stays until the next message.
 */
#include "game/client/components/motd.h"

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/render.h"
#include "game/protocol.h"
#include "game/client/game_config.h"

bool MOTD::is_active() const { return sys_time_get() < show_until; }

void MOTD::handle_message(int msg_type, const void *msg) {
    if (msg_type != MSGTYPE_SV_MOTD)
        return;
    const GAMEMSG_SV_MOTD *m = (const GAMEMSG_SV_MOTD *)msg;
    sys_str_copy_utf8(text, m->message, sizeof(text));
    // Servers write line breaks as a backslash and an "n"; the two bytes become two, so the
    // length stays what was copied.
    for (char *p = text; p[0] && p[1]; p++) {
        if (p[0] == '\\' && p[1] == 'n') {
            p[0] = ' ';
            p[1] = '\n';
            p++;
        }
    }
    // An empty message or a display time of 0 also closes a box that is still open.
    if (text[0] && game_config.cl_motd_time)
        show_until = sys_time_get() + sys_time_freq() * game_config.cl_motd_time;
    else
        show_until = 0;
}

bool MOTD::handle_input(const INPUT_EVENT &event) {
    if (is_active() && (event.flags & INPFLAG_PRESS) && event.key == KEY_ESCAPE) {
        clear();
        return true;
    }
    return false;
}

void MOTD::render() {
    if (!is_active())
        return;
    float w = 1200.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, w, 1200);
    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.5f);
    // The box is 650 wide with 40 of padding on each side, which leaves the 570 given to the text
    // below.
    rounded_rect_quads_all(w / 2 - 325, 150, 650, 800, 40);
    gfx_quads_end();
    gfx_text(w / 2 - 325 + 40, 190, 32, text, 570);
}
