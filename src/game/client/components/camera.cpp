/*
 * Sets the view centre each frame from the controls' mouse position.
 */
#include "game/client/components/camera.h"

#include "engine/config.h"
#include "game/client/components/controls.h"
#include "game/client/gameclient.h"
#include "game/client/game_config.h"

void CAMERA::render() {
    zoom = 1.0f;
    const VEC2 mouse = game_client.controls->mouse_pos;
    if (game_client.snap.spectating) {
        center = mouse;
        return;
    }
    VEC2 offset;
    float l = length(mouse);
    // A zero vector has no direction to normalize.
    if (l > 0.0001f) {
        // With a distance of 400, dead zone 300 and follow factor 60, the view shifts by 60.
        float dead = l - (float)game_config.cl_mouse_deadzone;
        offset =
            normalize(mouse) * ((float)game_config.cl_mouse_followfactor / 100.0f * (dead > 0 ? dead : 0.0f));
    }
    center = game_client.local_pos + offset;
}
