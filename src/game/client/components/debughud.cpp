/*
 * Draws two independent overlays straight from the client's state each frame. With dbg_tuning set
 * it lists every tuning value beside its default and plots the speed ramp under the table; with
 * debug set and a local character in the snapshot it prints that character's motion. Both use a
 * screen 300 units high and share tuned_ramp, so the plot and the printed ramp follow the tuning
 * now in force.
 */
#include "game/client/components/debughud.h"

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/gameclient.h"
#include "game/gamecore.h"
#include "game/client/game_config.h"

static float tuned_ramp(float speed) {
    const TUNE_SET &t = game_client.tuning;
    return speed_ramp(speed, t.velramp_start(), t.velramp_range(), t.velramp_curvature());
}

static void render_tuning() {
    gfx_map_screen(0, 0, 300 * gfx_screen_aspect(), 300);
    TUNE_SET defaults;
    const float size = 5.0f;
    float y = 50.0f;
    char buf[64];
    for (int i = 0; i < tune_count(); i++, y += 6.0f) {
        float def = 0, cur = 0;
        tune_load(&defaults, i, &def);
        tune_load(&game_client.tuning, i, &cur);
        // Exact comparison works because both values come through the same tune_load; a changed
        // value turns the row red.
        if (def != cur)
            gfx_text_color(1, 0.25f, 0.25f, 1);
        else
            gfx_text_color(1, 1, 1, 1);
        sys_str_format(buf, sizeof(buf), "%.2f", def);
        gfx_text(25 - gfx_text_width(size, buf, -1), y, size, buf, -1);
        sys_str_format(buf, sizeof(buf), "%.2f", cur);
        gfx_text(45 - gfx_text_width(size, buf, -1), y, size, buf, -1);
        gfx_text(50, y, size, tune_name(i), -1);
    }
    gfx_text_color(1, 1, 1, 1);

    gfx_texture_set(-1);
    gfx_lines_begin();
    float prev_x = 0, prev_y = 0;
    for (int j = 0; j < 100; j++) {
        float speed = j / 100.0f * 3000.0f;
        // Plots speed times ramp, 50 units up per 1000: speed 1500 (j = 75) with a ramp of 0.8
        // gives 1200, so 60 units above the base line.
        float px = 2.0f * j, py = y + 50 - 50 * speed * tuned_ramp(speed) / 1000.0f;
        if (j > 0)
            gfx_lines_draw(prev_x, prev_y, px, py);
        prev_x = px;
        prev_y = py;
    }
    gfx_lines_end();
}

void DEBUGHUD::render() {
    if (game_config.dbg_tuning)
        render_tuning();

    const OBJ_CHARACTER *character = game_client.snap.my_character;
    if (!config.debug || !character)
        return;
    gfx_map_screen(0, 0, 300 * gfx_screen_aspect(), 300);
    // Core velocity is in 1/256 units per tick at 50 ticks a second: 2560 is 10 units a tick,
    // shown as 500.
    float speed = length(VEC2((float)character->core.vel_x, (float)character->core.vel_y)) / 256.0f * 50.0f;
    float ramp = tuned_ramp(speed);
    char buf[512];
    sys_str_format(buf, sizeof(buf), "%.0f\n%.0f\n%.2f\n%d %s\n%d %d", speed, speed * ramp, ramp,
                   protocol_failure_count(), protocol_failed_field(), character->core.x, character->core.y);
    gfx_text(150, 50, 12, buf, -1);
}
