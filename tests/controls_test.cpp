// Controls and camera: press counters, the aim's bounded length, when input goes out, the chat
// releasing movement, weapon pickups, and the spectator's view inside the map.
#include <gtest/gtest.h>

#include <vector>

#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/camera.h"
#include "game/client/components/console.h"
#include "game/client/components/controls.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "game/collision.h"
#include "game/mapitems.h"
#include "support/client_harness.h"
#include "game/client/game_config.h"

namespace {

// Drives the client's control object with console key strokes and direct calls, then checks the
// press counters, the aim, the camera centre and the input that snap_input writes into a buffer.
// Each test starts the client through the harness and begins with an empty snapshot and a zero
// aim. Config values, collision tiles, the menu and the console state are global, so a test that
// changes them puts them back before it ends.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        controls = game_client.controls;
        // game_client outlives a single test: the spectator test leaves spectating set, and this
        // reset keeps it from reaching the next one.
        game_client.snap = SNAP_STATE();
        controls->mouse_pos = VEC2();
    }
    CLIENT_HARNESS harness;
    CONTROLS *controls = nullptr;
    int buffer[32];
};

TEST_F(Controls, PressCounterCountsChangesAndWraps) {
    // An odd counter means held, an even one released. The counter steps only when its parity
    // disagrees with the held flag: 1 with held stays 1, 1 with released becomes 2, and 63 with
    // released wraps to 0.
    struct {
        int counter, held, result;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {1, 0, 2}, {2, 0, 2}, {62, 1, 63}, {63, 0, 0}, {63, 1, 63}};
    for (auto &c : cases)
        EXPECT_EQ(controls_press_count(c.counter, c.held), c.result) << c.counter << " " << c.held;

    // Counted from the current value, since only the difference matters: two presses and two
    // releases add 4.
    int start = controls->input.fire_count;
    for (int i = 0; i < 2; i++) {
        console_run_line_stroke(1, "+fire");
        console_run_line_stroke(0, "+fire");
    }
    EXPECT_EQ(controls->input.fire_count, (start + 4) & 63);
    for (int i = 0; i < 32; i++) {
        console_run_line_stroke(1, "+fire");
        console_run_line_stroke(0, "+fire");
    }
    EXPECT_EQ(controls->input.fire_count, (start + 4) & 63);   // 64 changes wrap around
}

TEST_F(Controls, AimLengthIsBounded) {
    // The limit is the smaller of the maximum distance and the aim at which the view has shifted
    // by 200. With factor 0.6 and dead zone 300 that is 200 / 0.6 + 300, about 633, below 800. A
    // factor of 0 leaves only the maximum; in the last row 100 is below 200 / 1.0 + 0.
    struct {
        int follow, deadzone, max;
        float limit;
    } cases[] = {{60, 300, 800, 200.0f / 0.6f + 300.0f}, {0, 300, 800, 800.0f}, {100, 0, 100, 100.0f}};
    for (auto &c : cases) {
        game_config.cl_mouse_followfactor = c.follow;
        game_config.cl_mouse_deadzone = c.deadzone;
        game_config.cl_mouse_max_distance = c.max;
        controls->mouse_pos = VEC2();
        EXPECT_TRUE(controls->mouse_moved(3000, 4000));
        EXPECT_NEAR(length(controls->mouse_pos), c.limit, 0.01f) << c.follow;
        // The move of (3000, 4000) is 5000 long, past every limit, so the ratio 3 / 4 shows that
        // the aim is scaled down as a vector and not cut per axis.
        EXPECT_NEAR(controls->mouse_pos.x / controls->mouse_pos.y, 0.75f, 0.001f);
    }
    config_reset_defaults();

    OBJ_GAME paused = {};
    paused.paused = 1;
    game_client.snap.game_item = &paused;
    EXPECT_FALSE(controls->mouse_moved(10, 10));
    // The snapshot points at a local object, so the pointer must be cleared before that object
    // goes out of scope.
    game_client.snap.game_item = nullptr;
}

TEST_F(Controls, CameraFollowsPastTheDeadZone) {
    game_client.local_pos = VEC2(1000, 500);
    controls->mouse_pos = VEC2(500, 0);
    game_client.camera->render();
    // With the default dead zone of 300, an aim of 500 lies 200 past it, and 0.6 of that moves the
    // centre to 1120.
    EXPECT_FLOAT_EQ(game_client.camera->center.x, 1000 + 0.6f * 200);
    EXPECT_FLOAT_EQ(game_client.camera->center.y, 500);
    game_config.cl_mouse_followfactor = 0;
    game_client.camera->render();
    EXPECT_FLOAT_EQ(game_client.camera->center.x, 1000);
    config_reset_defaults();
}

TEST_F(Controls, SpectatorViewStaysInsideTheMap) {
    std::vector<TILE> tiles(40 * 30);
    ASSERT_EQ(collision_set_tiles(tiles.data(), 40, 30), 0);
    game_client.snap.spectating = true;
    controls->mouse_pos = VEC2(600, 600);
    // While spectating, mouse_pos is a position in the world and not an offset from the player.
    // The map is 40 * 32 by 30 * 32 units, and the position stops 200 inside its edges: here at
    // (200, 760).
    controls->mouse_moved(-5000, 99999);
    EXPECT_EQ(controls->mouse_pos.x, 200);
    EXPECT_EQ(controls->mouse_pos.y, 30 * 32 - 200);
    EXPECT_EQ(controls->target_pos.x, 200);
    game_client.camera->render();
    EXPECT_EQ(game_client.camera->center.y, 30 * 32 - 200);
    collision_reset();
}

TEST_F(Controls, InputGoesOutOnChangesAndOnTime) {
    OBJ_PLAYER_INPUT *sent = (OBJ_PLAYER_INPUT *)buffer;
    // The first call sets the state that later calls compare against, so its own result is not
    // checked.
    controls->snap_input(buffer, PLAYERSTATE_PLAYING);
    EXPECT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 0);   // nothing changed
    controls->mouse_pos = VEC2(50, -20);
    EXPECT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 0);   // the aim alone waits
    harness.advance_ms(41);
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
    EXPECT_EQ(sent->aim_x, 50);
    EXPECT_EQ(sent->aim_y, -20);

    console_run_line_stroke(1, "+left");
    console_run_line_stroke(1, "+jump");
    // No time has passed since the last send: unlike the aim, a changed key goes out at once.
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
    EXPECT_EQ(sent->direction, -1);
    EXPECT_EQ(sent->jump_held, 1);
    console_run_line_stroke(1, "+right");
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
    // Left and right are both held here and cancel out.
    EXPECT_EQ(sent->direction, 0);

    // Opening the chat releases the movement at once and forgets the held keys.
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_CHATTING), 40);
    EXPECT_EQ(sent->player_state, PLAYERSTATE_CHATTING);
    EXPECT_EQ(sent->direction, 0);
    EXPECT_EQ(sent->jump_held, 0);
    EXPECT_EQ(controls->left, 0);
    EXPECT_EQ(controls->right, 0);
    harness.advance_ms(500);
    // An unchanged chat state is repeated only after a longer pause: not at 500 ms, but by 1100
    // ms.
    EXPECT_EQ(controls->snap_input(buffer, PLAYERSTATE_CHATTING), 0);
    harness.advance_ms(600);
    EXPECT_EQ(controls->snap_input(buffer, PLAYERSTATE_CHATTING), 40);
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
    EXPECT_EQ(sent->player_state, PLAYERSTATE_PLAYING);
    console_run_line_stroke(0, "+jump");

    // Both parts become 0 as integers, so (0, 1) is sent in place of a zero vector.
    controls->mouse_pos = VEC2(0.4f, -0.3f);
    harness.advance_ms(41);
    ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
    EXPECT_EQ(sent->aim_x, 0);
    EXPECT_EQ(sent->aim_y, 1);   // never a zero aim
}

// The chat and the menus take every event, the release of a held fire button too: fire must
// stop with the movement, or the pib keeps shooting until the button is clicked again.
TEST_F(Controls, ChatAndMenusReleaseAHeldFire) {
    OBJ_PLAYER_INPUT *sent = (OBJ_PLAYER_INPUT *)buffer;
    for (int state : {PLAYERSTATE_CHATTING, PLAYERSTATE_IN_MENU}) {
        console_run_line_stroke(1, "+fire");
        ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
        EXPECT_EQ(sent->fire_count & 1, 1);
        // The fire key gets no release stroke here; the change of state alone must make the count
        // even.
        ASSERT_EQ(controls->snap_input(buffer, state), 40);
        EXPECT_EQ(sent->fire_count & 1, 0) << state;
        harness.advance_ms(41);
        ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
        EXPECT_EQ(sent->fire_count & 1, 0) << state;
        // The press that starts the next shot still counts.
        console_run_line_stroke(1, "+fire");
        ASSERT_EQ(controls->snap_input(buffer, PLAYERSTATE_PLAYING), 40);
        EXPECT_EQ(sent->fire_count & 1, 1);
        // Leaves the count even again, so the next state starts from a released button.
        console_run_line_stroke(0, "+fire");
        controls->snap_input(buffer, PLAYERSTATE_PLAYING);
    }
}

// The console takes every key but the function keys, so a key held when it opened never sees its
// release: the movement must stop while it is open, as in the chat.
TEST_F(Controls, AnOpenConsoleReleasesTheMovement) {
    OBJ_PLAYER_INPUT *sent = (OBJ_PLAYER_INPUT *)buffer;
    menus_set_active(false);
    game_client.console->console_state = CONSOLE_CLOSED;
    console_run_line_stroke(1, "+right");
    // This goes through the game interface, which chooses the player state itself, so the menus
    // must be inactive and the console closed for it to report playing.
    ASSERT_EQ(gameclient_export()->snap_input(buffer), 40);
    EXPECT_EQ(sent->direction, 1);
    game_client.console->console_state = CONSOLE_OPEN;
    ASSERT_EQ(gameclient_export()->snap_input(buffer), 40);
    EXPECT_EQ(sent->direction, 0);
    EXPECT_NE(sent->player_state, PLAYERSTATE_PLAYING);
    EXPECT_EQ(controls->right, 0);
    game_client.console->console_state = CONSOLE_CLOSED;
    ASSERT_EQ(gameclient_export()->snap_input(buffer), 40);
    EXPECT_EQ(sent->player_state, PLAYERSTATE_PLAYING);
    // The right key was never released by a stroke, yet closing the console must not bring the
    // movement back.
    EXPECT_EQ(sent->direction, 0);
    menus_set_active(true);
}

TEST_F(Controls, WeaponPickupSwitchesOnlyWithAutoswitch) {
    console_run_line_stroke(1, "+weapon2");
    EXPECT_EQ(controls->input.weapon_request, 2);
    GAMEMSG_SV_WEAPONPICKUP pickup = {WEAPON_RIFLE};
    controls->handle_message(MSGTYPE_SV_WEAPONPICKUP, &pickup);
    EXPECT_EQ(controls->input.weapon_request, 2);
    game_config.cl_autoswitch_weapons = 1;
    controls->handle_message(MSGTYPE_SV_WEAPONPICKUP, &pickup);
    // Requests count weapons from 1, since 0 stands for no request, hence the + 1 on the weapon's
    // own number.
    EXPECT_EQ(controls->input.weapon_request, WEAPON_RIFLE + 1);
    game_config.cl_autoswitch_weapons = 0;
    console_run_line_stroke(0, "+weapon2");
    console_run_line_stroke(1, "+nextweapon");
    EXPECT_EQ(controls->input.weapon_request, 0);
    console_run_line_stroke(0, "+nextweapon");
}

}   // namespace
