// Gamepads through SDL's virtual joystick and the real input pump: the stick, the triggers and the
// buttons reach the controls through the bindings like keys, the right stick aims, the menus
// answer Start, B and the D-pad, and a pad that goes away releases everything it held.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "base/system.h"
#include "engine/client/client_config.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/binds.h"
#include "game/client/components/controls.h"
#include "game/client/components/menus/menus.h"
#include "game/client/game_config.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"
#include "support/virtual_pad.h"

namespace {

enum { AXIS_LX = VIRTUAL_PAD::LX, AXIS_LY, AXIS_RX, AXIS_RY, AXIS_LT, AXIS_RT };
const Sint16 TRIGGER_UP = VIRTUAL_PAD::TRIGGER_UP, FULL = VIRTUAL_PAD::FULL;

class Gamepad : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        config_reset_defaults();
        binds_set_defaults(game_client.binds);
        controls = game_client.controls;
        game_client.snap = SNAP_STATE();
        controls->mouse_pos = VEC2();
        attach();
    }
    void TearDown() override {
        pad.detach();
        frame();
        menus_set_active(false);
    }
    void attach() {
        ASSERT_TRUE(pad.attach());
        for (int i = 0; i < 10 && inp_joystick_count() == 0; i++)
            frame();
        ASSERT_EQ(inp_joystick_count(), 1);
    }
    void detach() {
        pad.detach();
        frame();
    }
    // One frame of the game's input over what the pad did since the last, menus closed as in a game.
    void frame(bool menus_open = false) {
        inp_update();
        menus_set_active(menus_open);
        gameclient_export()->input();
        gameclient_export()->render();
    }
    void axis(int a, Sint16 value) {
        pad.axis(a, value);
        frame();
    }
    void button(int b, int down) {
        pad.button(b, down);
        frame();
    }
    OBJ_PLAYER_INPUT sent() {
        controls->last_send_time = sys_time_get() - sys_time_freq();   // due now
        int size = controls->snap_input(buffer, PLAYERSTATE_PLAYING);
        EXPECT_EQ(size, (int)sizeof(OBJ_PLAYER_INPUT));
        OBJ_PLAYER_INPUT in;
        memcpy(&in, buffer, sizeof(in));
        return in;
    }
    CLIENT_HARNESS harness;
    CONTROLS *controls = nullptr;
    VIRTUAL_PAD pad;
    int buffer[32];
};

TEST_F(Gamepad, MovesAimsFiresHooksAndSwitches) {
    axis(AXIS_LX, FULL);
    EXPECT_EQ(sent().direction, 1);
    axis(AXIS_LX, -FULL);
    EXPECT_EQ(sent().direction, -1);
    axis(AXIS_LX, 0);
    EXPECT_EQ(sent().direction, 0);

    // Up on the stick jumps, and so does A.
    axis(AXIS_LY, -FULL);
    EXPECT_EQ(sent().jump_held, 1);
    axis(AXIS_LY, 0);
    EXPECT_EQ(sent().jump_held, 0);
    button(SDL_CONTROLLER_BUTTON_A, 1);
    EXPECT_EQ(sent().jump_held, 1);
    button(SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_EQ(sent().jump_held, 0);

    // The right stick points the aim at the configured distance, and a stick let go keeps it.
    game_config.cl_joystick_aim_distance = 300;
    axis(AXIS_RX, -FULL);
    OBJ_PLAYER_INPUT in = sent();
    EXPECT_EQ(in.aim_x, -300);
    EXPECT_EQ(in.aim_y, 0);
    axis(AXIS_RX, 0);
    axis(AXIS_RY, FULL);
    EXPECT_EQ(sent().aim_y, 300);
    axis(AXIS_RY, 0);
    in = sent();
    EXPECT_EQ(in.aim_x, 0);
    EXPECT_EQ(in.aim_y, 300);

    int fire = sent().fire_count;
    axis(AXIS_RT, FULL);
    in = sent();
    EXPECT_EQ(in.fire_count, (fire + 1) & 63);
    EXPECT_EQ(in.fire_count & 1, 1);
    axis(AXIS_RT, TRIGGER_UP);
    EXPECT_EQ(sent().fire_count, (fire + 2) & 63);
    axis(AXIS_LT, FULL);
    EXPECT_EQ(sent().hook_held, 1);
    axis(AXIS_LT, TRIGGER_UP);
    EXPECT_EQ(sent().hook_held, 0);

    int next = sent().next_weapon_count, prev = sent().prev_weapon_count;
    button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
    button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    in = sent();
    EXPECT_EQ(in.next_weapon_count, (next + 2) & 63);
    EXPECT_EQ(in.prev_weapon_count, (prev + 1) & 63);
    button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
}

TEST_F(Gamepad, VanishingPadReleasesEverythingItHeld) {
    int fire = sent().fire_count;
    pad.axis(AXIS_LX, FULL);
    pad.axis(AXIS_RT, FULL);
    pad.axis(AXIS_LT, FULL);
    pad.button(SDL_CONTROLLER_BUTTON_A, 1);
    frame();
    OBJ_PLAYER_INPUT in = sent();
    ASSERT_EQ(in.direction, 1);
    ASSERT_EQ(in.hook_held, 1);
    ASSERT_EQ(in.jump_held, 1);
    ASSERT_EQ(in.fire_count, (fire + 1) & 63);
    ASSERT_TRUE(inp_key_pressed(KEY_JOY_A));

    detach();
    EXPECT_EQ(inp_joystick_count(), 0);
    EXPECT_EQ(harness.count_log("gamepad removed"), 1);
    for (int i = 0; i < 3; i++) {   // and it stays released
        frame();
        in = sent();
        EXPECT_EQ(in.direction, 0);
        EXPECT_EQ(in.hook_held, 0);
        EXPECT_EQ(in.jump_held, 0);
        EXPECT_EQ(in.fire_count, (fire + 2) & 63);
        EXPECT_FALSE(inp_key_pressed(KEY_JOY_A));
        float x, y;
        EXPECT_EQ(inp_joystick_stick(INP_STICK_LEFT, &x, &y), 0);
    }

    // Plugged in again, it plays again.
    attach();
    axis(AXIS_LX, -FULL);
    EXPECT_EQ(sent().direction, -1);
}

TEST_F(Gamepad, DeadZoneAndRescaledSticks) {
    client_config.inp_joystick_deadzone = 20;
    struct {
        Sint16 x, y;
        int past;
        float out_x, out_y;
        int left, right, up;   // the stick's direction keys after the move
    } cases[] = {
        {6000, 0, 0, 0, 0, 0, 0, 0},                    // 18 %: inside
        {-6000, -3000, 1, -0.006f, -0.003f, 0, 0, 0},   // 20.5 % long: just past, no key
        {FULL, 0, 1, 1, 0, 0, 1, 0},
        {16384, 0, 1, 0.375f, 0, 0, 1, 0},    // half way: (0.5 - 0.2) / 0.8
        {0, -13107, 1, 0, -0.25f, 0, 0, 0},   // 40 % up: past the dead zone, short of a jump
        {0, -19661, 1, 0, -0.5f, 0, 0, 1},    // 60 % up jumps
        {-FULL, 0, 1, -1, 0, 1, 0, 0},
    };
    for (auto &c : cases) {
        pad.axis(AXIS_LX, c.x);
        pad.axis(AXIS_LY, c.y);
        frame();
        frame();   // a key let go in a frame still reads as pressed in that frame
        float x, y;
        EXPECT_EQ(inp_joystick_stick(INP_STICK_LEFT, &x, &y), c.past) << c.x << "," << c.y;
        EXPECT_NEAR(x, c.out_x, 0.01f) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.out_y, 0.01f) << c.x << "," << c.y;
        EXPECT_EQ(inp_key_pressed(KEY_JOY_STICK_LEFT), c.left) << c.x << "," << c.y;
        EXPECT_EQ(inp_key_pressed(KEY_JOY_STICK_RIGHT), c.right) << c.x << "," << c.y;
        EXPECT_EQ(inp_key_pressed(KEY_JOY_STICK_UP), c.up) << c.x << "," << c.y;
    }

    // Resting on the edge does not chatter: a press needs 20 %, a release going under 16 %.
    struct {
        Sint16 x;
        int held;
    } edge[] = {{0, 0}, {7000, 1}, {6000, 1}, {5000, 0}, {6000, 0}, {7000, 1}};
    for (auto &e : edge) {
        axis(AXIS_LX, e.x);
        frame();
        EXPECT_EQ(inp_key_pressed(KEY_JOY_STICK_RIGHT), e.held) << e.x;
    }
}

TEST_F(Gamepad, ButtonsBindLikeKeys) {
    console_run_line("bind joy_x +hook");
    button(SDL_CONTROLLER_BUTTON_X, 1);
    EXPECT_EQ(sent().hook_held, 1);
    button(SDL_CONTROLLER_BUTTON_X, 0);
    EXPECT_EQ(sent().hook_held, 0);

    // An unknown button is refused with a line and binds nothing.
    char before[BINDS_NUM_KEYS][BINDS_MAX_COMMAND];
    memcpy(before, game_client.binds->keys, sizeof(before));
    console_run_line("bind joy_q +fire");
    EXPECT_EQ(harness.count_log("key joy_q not found"), 1);
    EXPECT_EQ(memcmp(before, game_client.binds->keys, sizeof(before)), 0);
}

TEST_F(Gamepad, WorksTheMenus) {
    // Offline the menus open again when drawn: look between the input and the drawing.
    pad.button(SDL_CONTROLLER_BUTTON_START, 1);
    inp_update();
    menus_set_active(false);
    gameclient_export()->input();
    EXPECT_TRUE(menus_is_active());
    button(SDL_CONTROLLER_BUTTON_START, 0);

    MENUS *menus = game_client.menus;
    menus->mouse_x = menus->mouse_y = 100;
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    pad.axis(AXIS_LY, FULL);
    // The step is the loop's frame time (tiny here) times the speed: any motion shows the D-pad
    // and the stick reach the cursor.
    for (int i = 0; i < 3; i++)
        frame(true);
    EXPECT_GT(menus->mouse_x, 100);
    EXPECT_GT(menus->mouse_y, 100);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
    pad.axis(AXIS_LY, 0);
    frame(true);

    // The menus have the pad's presses: the bindings do not see them.
    int fire = sent().fire_count;
    pad.axis(AXIS_RT, FULL);
    frame(true);
    EXPECT_EQ(sent().fire_count, fire);
    pad.axis(AXIS_RT, TRIGGER_UP);
    frame(true);

    // B backs out of the open menu.
    pad.button(SDL_CONTROLLER_BUTTON_B, 1);
    inp_update();
    gameclient_export()->input();
    EXPECT_FALSE(menus_is_active());
    button(SDL_CONTROLLER_BUTTON_B, 0);
}

}   // namespace
