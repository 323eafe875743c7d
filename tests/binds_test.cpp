// Key bindings: names and codes, the defaults, the round trip through "settings.cfg", and key
// events from the input queue reaching "+" commands as press and release.
#include <gtest/gtest.h>
#include <SDL.h>

#include <fstream>
#include <sstream>

#include "engine/client/client.h"
#include "engine/client/input.h"
#include "engine/console.h"
#include "game/client/components/binds.h"
#include "game/client/components/controls.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"

namespace {

// Each test gets a fresh harness with the game started and the bindings put back to their
// defaults. The tests then change the bindings by direct calls or by console lines and read them
// back from the table, the log or the saved settings file. For whole key strokes, push_button()
// queues an SDL event and dispatch() carries it through one frame to the controls. The bindings
// and controls live in the global game_client, so a test has to start from SetUp().
class Binds : public ::testing::Test {
protected:
    // The game export is set before start(), and game_client.binds is read after it. A failed
    // assertion here makes gtest skip the test body, so the tests can use `binds` without a null
    // check.
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        binds = game_client.binds;
        ASSERT_NE(binds, nullptr);
        binds_set_defaults(binds);
    }
    // Binary mode keeps the "\r\n" line ends as they are in the file. A file that can't be opened
    // gives an empty string, so a check that some text is absent needs another one that expects
    // text.
    std::string settings() const {
        std::ifstream in(harness.user_dir + "/Pindrel/settings.cfg", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A frame of the game's input dispatch over the events pushed so far, with the menus closed
    // as in a game (offline they open again in every frame and take all input).
    static void dispatch() {
        inp_update();
        menus_set_active(false);
        gameclient_export()->input();
        gameclient_export()->render();
    }
    // SDL copies the event into its queue, so a local is enough. Zeroing it first leaves no stray
    // values in the fields that aren't set here.
    static void push_button(Uint32 type, int button) {
        SDL_Event e = {};
        e.type = type;
        e.button.button = (Uint8)button;
        SDL_PushEvent(&e);
    }
    CLIENT_HARNESS harness;
    BINDS *binds = nullptr;
};

// 0 is the answer for "no such key", so key 0 itself has no valid name. After "&" the whole rest
// must be a number from 1 to 359: "&9x" gives 0 rather than 9, and "&360" lies one past joy_down.
TEST_F(Binds, KeyNamesAndCodes) {
    struct {
        const char *name;
        int key;
    } cases[] = {
        {"&9", 9},
        {"&332", 332},
        {"&1", 1},
        {"&0", 0},
        {"&360", 0},
        {"&99999999999", 0},
        {"&9x", 0},
        {"&-5", 0},
        {"&", 0},
        {"tab", 9},
        {"space", 32},
        {"mouse1", 323},
        {"mousewheeldown", 332},
        {"f1", 282},
        {"nosuchkey", 0},
        {"", 0},
        {"joy_a", 333},
        {"joy_dpad_right", 347},
        {"joy_rt", 355},
        {"joy_down", 359},
        {"&359", 359},
        {"joy_z", 0},
        {"joy_", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(binds_key_id(c.name), c.key) << c.name;
}

TEST_F(Binds, DefaultsAndLookups) {
    EXPECT_STREQ(binds_get_key(binds, "+jump"), "space");
    // Both lookups answer a miss with an empty string, not with null, so the results can go
    // straight into string comparisons.
    EXPECT_STREQ(binds_get_key(binds, "+nothing"), "");
    EXPECT_STREQ(binds_get(binds, KEY_MOUSE_1), "+fire");
    EXPECT_STREQ(binds_get(binds, 't'), "chat all");
    // The function keys have consecutive codes: 282 + 3 is 285, which is f4.
    EXPECT_STREQ(binds_get(binds, KEY_F1 + 3), "vote no");
    EXPECT_STREQ(binds_get(binds, 0), "");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_END), "");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_RIGHTTRIGGER), "+fire");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_A), "+jump");

    // "&9" and "tab" name the same key, so this replaces what tab had.
    console_run_line("bind &9 +scoreboard_alt");
    EXPECT_STREQ(binds_get(binds, KEY_TAB), "+scoreboard_alt");
    console_run_line("bind &0 +jump");
    console_run_line("bind &360 +jump");
    console_run_line("bind joy_nosuch +jump");
    // A refused bind logs the key as it was typed, once for each of the three lines.
    EXPECT_EQ(harness.count_log("key &0 not found"), 1);
    EXPECT_EQ(harness.count_log("key &360 not found"), 1);
    EXPECT_EQ(harness.count_log("key joy_nosuch not found"), 1);
    console_run_line("unbind tab");
    EXPECT_STREQ(binds_get(binds, KEY_TAB), "");
    EXPECT_EQ(harness.count_log("unbound tab (9)"), 1);
    console_run_line("dump_binds");
    EXPECT_EQ(harness.count_log("space (32) = +jump"), 2);   // the default's "bound" line and the dump
}

TEST_F(Binds, RoundTripThroughSettingsKeepsEveryCommandWhole) {
    // 127 characters that escape to almost twice as many: nothing may be cut.
    std::string hard = "say \"";
    // Grows from 5 characters in steps of 2, through 125 to 127. Cutting to 126 and adding the
    // closing quote gives 127 again. Apart from "say " these are all quotes and backslashes, 123
    // of them.
    while (hard.size() < 126)
        hard += "\\\"";
    hard = hard.substr(0, 126) + "\"";
    ASSERT_EQ(hard.size(), 127u);
    binds_bind(binds, 'g', hard.c_str());
    binds_bind(binds, 'h', "say \"hi\"; echo a\\b");
    console_run_line("bind joy_x +fire");
    console_run_line("unbind a");
    ASSERT_STREQ(binds_get(binds, 'a'), "");

    // Must have the same shape as binds->keys, because the memcpy takes its size from this array.
    char before[BINDS_NUM_KEYS][BINDS_MAX_COMMAND];
    memcpy(before, binds->keys, sizeof(before));
    client_save_settings();
    // Going back to the defaults first means that the file has to restore each changed key, and
    // also has to clear 'a' again.
    binds_set_defaults(binds);
    ASSERT_EQ(console_run_file("settings.cfg"), 0);
    for (int key = 0; key < BINDS_NUM_KEYS; key++)
        EXPECT_STREQ(binds->keys[key], before[key]) << key;
    EXPECT_STREQ(binds_get(binds, 'a'), "");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_X), "+fire");
    EXPECT_NE(settings().find("bind joy_x \"+fire\"\r\n"), std::string::npos);

    console_run_line("unbindall");
    client_save_settings();
    std::string text = settings();
    EXPECT_NE(text.find("unbindall\r\n"), std::string::npos);
    // The space in "bind " keeps the "unbindall" line from matching.
    EXPECT_EQ(text.find("bind "), std::string::npos) << text;
}

// Online, so that the menus are closed and the keys reach the bindings.
TEST_F(Binds, BoundFireSeesPressAndRelease) {
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    // The map is written and its crc handed to the server before the client joins.
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    CONTROLS *controls = game_client.controls;
    int start = controls->input.fire_count;
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    dispatch();
    // The counter goes up on the press and again on the release, and wraps at 64: from 63 it goes
    // to 0, then to 1. Comparing with `start` makes its first value unimportant.
    EXPECT_EQ(controls->input.fire_count, (start + 1) & 63);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    dispatch();
    EXPECT_EQ(controls->input.fire_count, (start + 2) & 63);

    console_run_line("bind mouse1 +hook");
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    dispatch();
    // Hook is a held state, not a counter: 1 while down, 0 after the release. The fire count
    // staying put shows that the new bind replaced "+fire".
    EXPECT_EQ(controls->input.hook_held, 1);
    EXPECT_EQ(controls->input.fire_count, (start + 2) & 63);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    dispatch();
    EXPECT_EQ(controls->input.hook_held, 0);
}

// Two handlers are asked in turn, and each returns true when it took the event. An event that is
// refused stays free for others.
TEST_F(Binds, FunctionKeysGoFirstAndUnboundKeysAreNotTaken) {
    console_run_line("bind f5 +jump");
    INPUT_EVENT press = {INPFLAG_PRESS, 0, KEY_F1 + 4};
    EXPECT_TRUE(binds->special.handle_input(press));
    EXPECT_EQ(game_client.controls->input.jump_held, 1);
    INPUT_EVENT release = {INPFLAG_RELEASE, 0, KEY_F1 + 4};
    EXPECT_TRUE(binds->special.handle_input(release));
    EXPECT_EQ(game_client.controls->input.jump_held, 0);

    INPUT_EVENT letter = {INPFLAG_PRESS, 0, 'd'};
    EXPECT_FALSE(binds->special.handle_input(letter));   // only f1..f15
    EXPECT_TRUE(binds->handle_input(letter));
    INPUT_EVENT unbound = {INPFLAG_PRESS, 0, 'q'};
    EXPECT_FALSE(binds->handle_input(unbound));
    // A typed character without a press flag or key code must not set off the bind of that letter.
    INPUT_EVENT typed = {0, 'd', 0};
    EXPECT_FALSE(binds->handle_input(typed));
    // The 'd' press above had no release event, so this ends its command by hand.
    console_run_line_stroke(0, "+right");
}

}   // namespace
