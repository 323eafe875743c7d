// Input: synthetic SDL events through the real pump (null graphics: SDL's event queue alone),
// and the mouse through an offscreen window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "support/deadline.h"
#include "engine/client/client_config.h"

namespace {

void push_key(Uint32 type, SDL_Keycode sym) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

void push_text(const char *text) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    SDL_PushEvent(&e);
}

void push_button(Uint32 type, int button) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.button.button = (Uint8)button;
    SDL_PushEvent(&e);
}

// SDL_PushEvent stamps events with the current time; adding them directly keeps ours.
void push_release_at(int button, Uint32 ms) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = (Uint8)button;
    e.button.timestamp = ms;
    SDL_PeepEvents(&e, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void push_wheel(int y) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    SDL_PushEvent(&e);
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_reset_defaults();
        client_config.snd_enable = 0;
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        frame();   // drain whatever start-up queued
    }
    void TearDown() override {
        sys_time_set_source(nullptr);
        gfx_shutdown();
        unsetenv("PINDREL_NULL_GFX");
    }
    void frame() {
        inp_clear_events();
        inp_update();
    }
};

TEST_F(InputTest, PressAndReleaseWithinOneFrame) {
    inp_clear_events();
    push_key(SDL_KEYDOWN, SDLK_a);
    push_text("a");
    push_key(SDL_KEYUP, SDLK_a);
    inp_update();
    EXPECT_EQ(inp_key_pressed('a'), 1);
    EXPECT_EQ(inp_key_presses('a'), 2);
    EXPECT_EQ(inp_key_down('a'), 1);
    ASSERT_EQ(inp_num_events(), 3);
    struct {
        int flags;
        unsigned char ch;
        int key;
    } want[] = {{INPFLAG_PRESS, 0, 'a'}, {0, 'a', 0}, {INPFLAG_RELEASE, 0, 'a'}};
    for (int i = 0; i < 3; i++) {
        INPUT_EVENT e = inp_get_event(i);
        EXPECT_EQ(e.flags, want[i].flags) << i;
        EXPECT_EQ(e.ch, want[i].ch) << i;
        EXPECT_EQ(e.key, want[i].key) << i;
    }
    frame();
    EXPECT_EQ(inp_key_pressed('a'), 0);
    EXPECT_EQ(inp_key_was_pressed('a'), 1);
    EXPECT_EQ(inp_key_presses('a'), 0);
}

TEST_F(InputTest, KeyDownIsTheFirstFrameOnly) {
    push_key(SDL_KEYDOWN, SDLK_SPACE);
    frame();
    EXPECT_EQ(inp_key_down(KEY_SPACE), 1);
    push_key(SDL_KEYDOWN, SDLK_SPACE);   // key repeat
    frame();
    EXPECT_EQ(inp_key_pressed(KEY_SPACE), 1);
    EXPECT_EQ(inp_key_down(KEY_SPACE), 0);
}

TEST_F(InputTest, TheQueueHoldsThirtyTwoButTheTablesSeeAll) {
    inp_clear_events();
    for (int i = 0; i < 40; i++)
        push_key(SDL_KEYDOWN, i < 26 ? SDLK_a + i : SDLK_F1 + (i - 26) % 12);
    inp_update();
    EXPECT_EQ(inp_num_events(), 32);
    EXPECT_EQ(inp_key_pressed('z'), 1);
    EXPECT_EQ(inp_key_pressed(KEY_F1 + 13 % 12), 1);   // the 40th key
    for (int index : {32, -1, 1000}) {
        INPUT_EVENT e = inp_get_event(index);
        EXPECT_EQ(e.flags | e.ch | e.key, 0) << index;
    }
    // Codes outside the tables (binds from a config file) read as never pressed.
    for (int key : {-5, 1024, 2000, 1 << 30})
        EXPECT_EQ(inp_key_pressed(key) | inp_key_was_pressed(key) | inp_key_presses(key), 0) << key;
}

TEST_F(InputTest, SdlKeysMapOntoTheClassicNumbers) {
    struct {
        SDL_Keycode sym;
        int key;
    } cases[] = {
        {SDLK_RETURN, KEY_RETURN},
        {SDLK_ESCAPE, KEY_ESCAPE},
        {SDLK_BACKSPACE, KEY_BACKSPACE},
        {SDLK_DELETE, KEY_DELETE},
        {SDLK_KP_0, KEY_KP0},
        {SDLK_KP_9, KEY_KP0 + 9},
        {SDLK_KP_ENTER, KEY_KP_ENTER},
        {SDLK_UP, KEY_UP},
        {SDLK_LEFT, KEY_LEFT},
        {SDLK_F1, KEY_F1},
        {SDLK_F15, KEY_F1 + 14},
        {SDLK_LCTRL, KEY_LCTRL},
        {SDLK_RSHIFT, KEY_RSHIFT},
        {SDLK_LGUI, KEY_LSUPER},
        {SDLK_PAUSE, KEY_PAUSE},
        {SDLK_PRINTSCREEN, KEY_PRINT},
        {0xe4, 0xe4},   // a layout's "ä" is the old world key
    };
    for (auto &c : cases) {
        push_key(SDL_KEYDOWN, c.sym);
        frame();
        EXPECT_EQ(inp_key_pressed(c.key), 1) << inp_key_name(c.key);
        ASSERT_EQ(inp_num_events(), 1) << inp_key_name(c.key);
        EXPECT_EQ(inp_get_event(0).key, c.key);
    }
    // A key with no classic number is dropped, not written anywhere.
    push_key(SDL_KEYDOWN, SDLK_AUDIOPLAY);
    push_key(SDL_KEYDOWN, 0x20ac);   // a layout's euro sign as a character key
    frame();
    EXPECT_EQ(inp_num_events(), 0);
}

// SDL types UTF-8; the events carry the fonts' one-byte (Latin-1) characters, and whatever those
// cannot show is left out whole: no half characters, no two wrong ones.
TEST_F(InputTest, TypedTextBecomesOneByteCharacters) {
    struct {
        const char *typed;
        std::string chars;
    } cases[] = {
        {"Zo\xc3\xab \xc3\x91\x61nd\xc3\xba \xc3\x9f \xe2\x82\xac", "Zo\xeb \xd1\x61nd\xfa \xdf "},
        {"h\xc3\xa9", "h\xe9"},
        {"\xf0\x9f\x98\x80x", "x"},           // beyond the fonts
        {"\xc2\x85\xc2\xa0", "\xa0"},         // a control character of Latin-1 is not text
        {"a\xc3", "a"},                       // cut short
        {"\xa9\xc0\xaf\xe0\x80\xafz", "z"},   // stray continuation, overlong slashes
        {"\xc3(", "("},                       // a lead byte without its continuation
    };
    for (auto &c : cases) {
        push_text(c.typed);
        frame();
        std::string got;
        for (int i = 0; i < inp_num_events(); i++) {
            EXPECT_EQ(inp_get_event(i).flags, 0);
            got += (char)inp_get_event(i).ch;
        }
        EXPECT_EQ(got, c.chars) << c.typed;
    }
}

TEST_F(InputTest, MouseButtonsAndTheWheel) {
    struct {
        int button, key;
    } cases[] = {{SDL_BUTTON_LEFT, KEY_MOUSE_1},
                 {SDL_BUTTON_RIGHT, KEY_MOUSE_2},
                 {SDL_BUTTON_MIDDLE, KEY_MOUSE_3},
                 {SDL_BUTTON_X1, KEY_MOUSE_6},
                 {SDL_BUTTON_X2, KEY_MOUSE_7}};
    for (auto &c : cases) {
        push_button(SDL_MOUSEBUTTONDOWN, c.button);
        push_button(SDL_MOUSEBUTTONUP, c.button);
        frame();
        EXPECT_EQ(inp_key_pressed(c.key), 1) << c.button;
        EXPECT_EQ(inp_key_presses(c.key), 2) << c.button;
    }
    push_wheel(1);
    frame();
    EXPECT_EQ(inp_key_presses(KEY_MOUSE_WHEEL_UP), 2);   // a notch is a press and a release
    ASSERT_EQ(inp_num_events(), 2);
    EXPECT_EQ(inp_get_event(0).flags, INPFLAG_PRESS);
    EXPECT_EQ(inp_get_event(1).flags, INPFLAG_RELEASE);
    push_wheel(-2);
    frame();
    EXPECT_EQ(inp_key_presses(KEY_MOUSE_WHEEL_DOWN), 2);
    EXPECT_EQ(inp_key_presses(KEY_MOUSE_WHEEL_UP), 0);
}

// Judged by the events' own times (ms), however late the frames read them.
TEST_F(InputTest, DoubleClickIsTwoReleasesUnderAQuarterSecond) {
    EXPECT_EQ(inp_mouse_doubleclick(), 0);   // before any release
    struct {
        Uint32 gap_ms;
        int want;
    } cases[] = {{200, 1}, {300, 0}, {249, 1}, {250, 0}, {4400, 0}};
    Uint32 at = 1000;
    for (auto &c : cases) {
        push_release_at(SDL_BUTTON_LEFT, at);
        frame();
        at += c.gap_ms;
        push_release_at(SDL_BUTTON_LEFT, at);
        frame();
        EXPECT_EQ(inp_mouse_doubleclick(), c.want) << c.gap_ms;
        at += 10000;
    }
    // Two releases in one frame count by their times too; a right release leaves the answer.
    push_release_at(SDL_BUTTON_LEFT, at);
    push_release_at(SDL_BUTTON_LEFT, at + 100);
    frame();
    EXPECT_EQ(inp_mouse_doubleclick(), 1);
    push_release_at(SDL_BUTTON_RIGHT, at + 150);
    frame();
    EXPECT_EQ(inp_mouse_doubleclick(), 1);
    push_release_at(SDL_BUTTON_LEFT, at + 5000);
    frame();
    EXPECT_EQ(inp_mouse_doubleclick(), 0);
}

TEST_F(InputTest, KeyNames) {
    struct {
        int key;
        const char *name;
    } cases[] = {
        {331, "mousewheelup"},
        {600, "first"},
        {400, "&400"},
        {0, "first"},
        {-1, "first"},
        {8, "backspace"},
        {'a', "a"},
        {'0', "0"},
        {256, "kp0"},
        {282, "f1"},
        {296, "f15"},
        {297, "&297"},
        {37, "&37"},
        {65, "&65"},
        {1, "&1"},
        {160, "world_0"},
        {255, "world_95"},
        {323, "mouse1"},
        {332, "mousewheeldown"},
        {333, "joy_a"},
        {359, "joy_down"},
        {360, "&360"},
        {511, "&511"},
        {313, "mode"},
        {127, "delete"},
        {302, "scrollock"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(inp_key_name(c.key), c.name) << c.key;
}

TEST_F(InputTest, CloseRequestIsReportedNotExecuted) {
    EXPECT_EQ(inp_quit_requested(), 0);
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    frame();
    EXPECT_EQ(inp_quit_requested(), 1);   // and the process is still here
}

// Under a window system the warp reaches SDL as an event; wait until SDL has seen it.
void warp(SDL_Window *window, int x, int y) {
    SDL_WarpMouseInWindow(window, x, y);
    for (DEADLINE deadline(30); !deadline.passed();) {
        int mx, my;
        SDL_PumpEvents();
        SDL_GetMouseState(&mx, &my);
        if (mx == x && my == y)
            return;
        sys_sleep(1);
    }
}

TEST(InputWindow, RelativeMouseScalesBySensitivity) {
    config_reset_defaults();
    client_config.snd_enable = 0;
    client_config.gfx_fullscreen = 0;
    unsetenv("PINDREL_NULL_GFX");
    ASSERT_EQ(gfx_init(), 0);
    client_config.inp_mousesens = 150;
    inp_mouse_mode_relative();
    SDL_Window *window = SDL_GL_GetCurrentWindow();
    ASSERT_NE(window, nullptr);
    int w, h, x, y;
    SDL_GetWindowSize(window, &w, &h);
    warp(window, w / 2, h / 2);
    inp_mouse_relative(&x, &y);
    warp(window, w / 2 + 3, h / 2 - 5);
    inp_mouse_relative(&x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, -7);
    warp(window, w / 2, h / 2);   // where inp_mouse_relative put it back
    inp_mouse_relative(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    inp_mouse_mode_absolute();
    warp(window, 10, 10);
    inp_mouse_relative(&x, &y);   // a free mouse moves nothing
    EXPECT_EQ(x, 0);
    gfx_shutdown();
}

}   // namespace
