/*
 * Draws a name above each active character except the player's own. The position is blended
 * between the previous and current snapshot, and the distance to the aim point sets the opacity. A
 * character without player info in the current snapshot is skipped.
 */
#include "game/client/components/nameplates.h"

#include <cmath>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/components/controls.h"
#include "game/client/gameclient.h"
#include "game/client/game_config.h"

void NAMEPLATES::render() {
    if (!game_config.cl_nameplates)
        return;
    const SNAP_STATE &snap = game_client.snap;
    for (int cid = 0; cid < MAX_CLIENTS; cid++) {
        const CHARACTER_STATE &state = snap.character_states[cid];
        if (!state.active || cid == snap.my_client_id ||
            !client_snap_find_item(SNAP_CURRENT, OBJTYPE_PLAYER_INFO, cid))
            continue;
        VEC2 position = mix(VEC2((float)state.prev.core.x, (float)state.prev.core.y),
                            VEC2((float)state.cur.core.x, (float)state.cur.core.y), client_intra_tick());
        float alpha = 1;
        if (!game_config.cl_nameplates_always && game_client.controls) {
            float d = distance(game_client.controls->target_pos, position) / 200.0f;
            // The high power keeps names solid until near the edge: at 100 units alpha is
            // practically 1, at 180 about 0.81, and from 200 on it is 0.
            alpha = clamp(1.0f - powf(d, 16.0f), 0.0f, 1.0f);
        }
        char name[sizeof(game_client.clients[cid].name)];
        sys_str_copy(name, game_client.clients[cid].name, sizeof(name));
        sys_str_sanitize(name);
        float width = gfx_text_width(28, name, -1);
        gfx_text_color(1, 1, 1, alpha);
        gfx_text(position.x - width / 2, position.y - 60, 28, name, -1);
        if (config.debug) {
            char id[16];
            sys_str_format(id, sizeof(id), "%d", cid);
            gfx_text(position.x, position.y - 90, 28, id, -1);
        }
    }
    // The text colour persists between calls, so it is put back to opaque white.
    gfx_text_color(1, 1, 1, 1);
}
