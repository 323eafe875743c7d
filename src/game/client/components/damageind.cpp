/*
 * Holds the damage stars in a packed array that create appends to and step ages, draws and thins
 * out in one pass. Stars leave by swapping with the last, so array order is not age order.
 */
#include "game/client/components/damageind.h"

#include <cstdlib>

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "game/client/content.h"
#include "game/client/render.h"

void DAMAGEIND::create(VEC2 pos, VEC2 dir) {
    if (num_items_ >= DAMAGEIND_MAX)
        return;
    ITEM &item = items_[num_items_++];
    item.pos = pos;
    item.life = 0.75f;
    item.dir = -dir;
    item.start_angle = ((float)(rand() & 0x7fff) / 32767.0f - 1.0f) * 3.1415926f * 2.0f;
}

void DAMAGEIND::step(float frame_time) {
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    for (int i = 0; i < num_items_;) {
        ITEM &item = items_[i];
        // Goes from 1 at life 0.75 to 0 at 0.60, so the star covers its 75 units in the first 0.15
        // s and then stays put.
        float a = clamp((item.life - 0.60f) / 0.15f, 0.0f, 1.0f);
        VEC2 p = mix(item.pos + item.dir * 75.0f, item.pos, a);
        item.life -= frame_time;
        if (item.life < 0.0f) {
            items_[i] = items_[--num_items_];   // the last star takes this place and is looked at next
            continue;
        }
        // Drops below 1 only in the last 0.1 s, which is the fade.
        gfx_quads_setcolor(1.0f, 1.0f, 1.0f, item.life / 0.1f);
        gfx_quads_setrotation(item.start_angle + item.life * 2.0f);
        atlas_pick_number(SPRITE_STAR1);
        atlas_draw(p.x, p.y, 48.0f);
        i++;
    }
    gfx_quads_end();
}

void DAMAGEIND::render() { step(client_frame_time()); }
