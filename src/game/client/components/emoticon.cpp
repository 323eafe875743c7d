/*
 * Runs the emote wheel and exchanges emotes with the server. The key command only flips active;
 * render does the rest, moving the pointer and updating selected while the wheel is open, and
 * sending the choice in the first frame after it closes. The slot number is the emoticon number
 * sent, and emoticon_slot and the icon layout in render must agree on the angles. Emotes coming
 * back from the server are stored in the client slots with the tick they arrived.
 */
#include "game/client/components/emoticon.h"

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/client/ui.h"

static const float PI = 3.1415926f;

static void con_key_emoticon(const CONSOLE_RESULT *result, void *user) {
    ((EMOTICON *)user)->active = console_arg_int(result, 0) != 0;
}

static void con_emote(const CONSOLE_RESULT *result, void *user) {
    ((EMOTICON *)user)->send(console_arg_int(result, 0));
}

void EMOTICON::register_commands() {
    static CONSOLE_COMMAND key = {"+emote", "", CMD_CLIENT, con_key_emoticon, nullptr, "Open emote selector",
                                  nullptr};
    static CONSOLE_COMMAND emote = {"emote",     "i",    CMD_CLIENT | CMD_NEEDS_SERVER, con_emote, nullptr,
                                    "Use emote", nullptr};
    // The commands are static and carry this instance as user, which the callbacks cast back to
    // EMOTICON.
    key.user = emote.user = this;
    console_add_command(&key);
    console_add_command(&emote);
}

void EMOTICON::reset() {
    was_active = active = false;
    selected = -1;
}

void EMOTICON::send(int emoticon) {
    GAMEMSG_CL_EMOTICON msg = {emoticon};
    MSG_PACKER packer;
    // A nonzero result means the message did not pack, for instance for a number typed into the
    // console that the protocol rejects, and nothing is sent.
    if (protocol_pack_message(&packer, MSGTYPE_CL_EMOTICON, &msg) == 0)
        client_send_msg(&packer, MSG_VITAL);
}

void EMOTICON::handle_message(int msg_type, const void *msg) {
    if (msg_type != MSGTYPE_SV_EMOTICON)
        return;
    const GAMEMSG_SV_EMOTICON *m = (const GAMEMSG_SV_EMOTICON *)msg;
    // The id comes from the server and indexes the client array, so it is checked first.
    if (snap_client_id_ok(m->cid)) {
        game_client.clients[m->cid].emoticon = m->emoticon;
        game_client.clients[m->cid].emoticon_tick = client_current_tick();
    }
}

bool EMOTICON::mouse_moved(float x, float y) {
    if (!active)
        return false;
    selector_mouse += VEC2(x, y);
    return true;
}

int emoticon_slot(VEC2 selector_mouse) {
    if (length(selector_mouse) <= 100.0f)
        return -1;
    // Slots are 30 degrees wide and centred on their icons, hence the 15 degree shift: slot 0
    // covers -15 to 15 degrees. An offset of (0, -120) is -90 degrees, becomes -75, wraps to 285
    // and lands in slot 9.
    float a = direction_to_angle(selector_mouse) + PI / 12.0f;
    if (a < 0.0f)
        a += 2.0f * PI;
    // Float rounding at the 2π boundary could reach 12.
    return clamp((int)(a / (2.0f * PI) * 12.0f), 0, 11);
}

void EMOTICON::render() {
    if (!active) {
        // was_active limits this to one send per opening. A press and release between two frames
        // sends nothing, as render never saw the wheel open.
        if (was_active && selected != -1)
            send(selected);
        was_active = false;
        return;
    }
    was_active = true;

    int dx = 0, dy = 0;
    inp_mouse_relative(&dx, &dy);
    selector_mouse += VEC2((float)dx, (float)dy);
    // Capping the length at 140 lets the pointer turn back at once after a long sweep.
    if (length(selector_mouse) > 140.0f)
        selector_mouse = normalize(selector_mouse) * 140.0f;
    // Inside the dead circle the earlier choice is kept, so moving back to the middle does not
    // cancel it.
    if (length(selector_mouse) > 100.0f)
        selected = emoticon_slot(selector_mouse);

    const UI_RECT *screen = ui_screen();
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    VEC2 center(screen->w / 2, screen->h / 2);

    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.3f);
    const int segments = 64;
    for (int i = 0; i < segments; i += 2) {
        float a1 = (float)i / segments * 2 * PI, a2 = (float)(i + 1) / segments * 2 * PI;
        float a3 = (float)(i + 2) / segments * 2 * PI;
        VEC2 p1 = center + VEC2(cosf(a1), sinf(a1)) * 160.0f;
        VEC2 p2 = center + VEC2(cosf(a2), sinf(a2)) * 160.0f;
        VEC2 p3 = center + VEC2(cosf(a3), sinf(a3)) * 160.0f;
        // Each quad spans two of the 64 segments. The freeform call takes its last two corners
        // crosswise, so p3 comes before p2.
        gfx_quads_draw_freeform(center.x, center.y, p1.x, p1.y, p3.x, p3.y, p2.x, p2.y);
    }
    gfx_quads_end();

    content_texture_set(IMAGE_EMOTICONS);
    gfx_quads_begin();
    for (int i = 0; i < 12; i++) {
        float angle = 2 * PI * i / 12.0f;
        if (angle > PI)
            angle -= 2 * PI;
        // Relies on twelve consecutive sprite numbers in emoticon order, starting at SPRITE_OOP.
        atlas_pick_number(SPRITE_OOP + i);
        VEC2 pos = center + VEC2(cosf(angle), sinf(angle)) * 120.0f;
        float size = i == selected ? 96.0f : 64.0f;
        gfx_quads_draw(pos.x, pos.y, size, size);
    }
    gfx_quads_end();

    content_texture_set(IMAGE_CURSOR);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 1);
    gfx_quads_draw_topleft(center.x + selector_mouse.x, center.y + selector_mouse.y, 24, 24);
    gfx_quads_end();
}
