/*
 * Stores the latest server broadcast with an expiry time and draws it centred until then; a new
 * message replaces the old one and restarts the time.
 */
#include "game/client/components/broadcast.h"

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "game/client/components/menus/menus.h"
#include "game/protocol.h"

void BROADCAST::reset() { show_until = 0; }

void BROADCAST::handle_message(int msg_type, const void *msg) {
    if (msg_type != MSGTYPE_SV_BROADCAST)
        return;
    const GAMEMSG_SV_BROADCAST *m = (const GAMEMSG_SV_BROADCAST *)msg;
    sys_str_copy_utf8(text, m->message, sizeof(text));
    sys_str_single_line(text);
    show_until = sys_time_get() + sys_time_freq() * 10;
}

void BROADCAST::render() {
    // An active menu only hides the text; the time keeps running.
    if (sys_time_get() >= show_until || menus_is_active())
        return;
    float width = 300.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, width, 300);
    // Measured first, because centring needs the width.
    float w = gfx_text_width(14, text, -1);
    gfx_text(width / 2 - w / 2, 35, 14, text, -1);
}
