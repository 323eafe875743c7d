// The immediate-mode toolkit's rules: who is hot, active and focused, what a click is, layout
// arithmetic, and the widgets' edge cases (caret, full buffers, scroll bars, clipping).
// Graphics run in null mode: the widgets draw into nothing, their logic is what is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "game/client/components/menus/menus.h"
#include "game/client/ui.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

class Ui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("PINDREL_NULL_GFX", "1", 1);
        config_reset_defaults();
        client_config.gfx_screen_width = 800;
        client_config.gfx_screen_height = 600;
        ASSERT_EQ(gfx_init(), 0);
    }
    void SetUp() override {
        game_config.ui_scale = 100;
        // Park the mouse and let go of everything.
        frame(-100, -100, 0);
        frame(-100, -100, 0);
        ui_clear_last_active_item();
    }
    static void frame(float x, float y, int buttons) { ui_update(x, y, x, y, buttons); }
    UI_RECT a{10, 10, 100, 20}, b{10, 50, 100, 20};
    int id_a = 0, id_b = 0;
    // One frame with both buttons; returns their results.
    std::pair<int, int> buttons(float x, float y, int mouse) {
        frame(x, y, mouse);
        int ra = ui_do_button(&id_a, "A", 0, &a, nullptr, nullptr);
        int rb = ui_do_button(&id_b, "B", 0, &b, nullptr, nullptr);
        return {ra, rb};
    }
};

TEST_F(Ui, ClickNeedsPressAndReleaseOnTheSameHotButton) {
    buttons(20, 20, 0);   // hover: A becomes hot next frame
    EXPECT_EQ(buttons(20, 20, 1), std::make_pair(0, 0));
    EXPECT_EQ(ui_active_item(), &id_a);
    EXPECT_EQ(buttons(20, 20, 0), std::make_pair(1, 0));
    EXPECT_EQ(ui_active_item(), nullptr);

    // Press on A, drag to B, release: nothing; A stays active and hot while held.
    buttons(20, 20, 0);
    buttons(20, 20, 1);
    buttons(20, 60, 1);
    EXPECT_EQ(ui_active_item(), &id_a);
    frame(20, 60, 1);
    EXPECT_EQ(ui_hot_item(), &id_a);
    ui_do_button(&id_a, "A", 0, &a, nullptr, nullptr);
    ui_do_button(&id_b, "B", 0, &b, nullptr, nullptr);
    EXPECT_EQ(buttons(20, 60, 0), std::make_pair(0, 0));

    // A press that starts outside and moves in does not press the button.
    buttons(300, 300, 1);
    buttons(20, 20, 1);
    EXPECT_EQ(buttons(20, 20, 0), std::make_pair(0, 0));
}

TEST_F(Ui, RightButtonReportsTwoAndNegativeStateNeverClicks) {
    buttons(20, 20, 0);
    buttons(20, 20, 2);
    EXPECT_EQ(buttons(20, 20, 0).first, 2);

    for (int mouse : {1, 0}) {
        frame(20, 20, 0);
        ui_do_button(&id_a, "A", -1, &a, nullptr, nullptr);
        frame(20, 20, mouse);
        ui_do_button(&id_a, "A", -1, &a, nullptr, nullptr);
        frame(20, 20, 0);
        EXPECT_EQ(ui_do_button(&id_a, "A", -1, &a, nullptr, nullptr), 0);
    }
}

TEST_F(Ui, LayoutCutsScaleAndAliasing) {
    game_config.ui_scale = 150;
    UI_RECT r{0, 0, 200, 100}, top, bottom;
    ui_hsplit_top(&r, 20, &top, &bottom);
    EXPECT_FLOAT_EQ(top.h, 30);
    EXPECT_FLOAT_EQ(bottom.y, 30);
    EXPECT_FLOAT_EQ(bottom.h, 70);
    ui_vsplit_right(&r, 20, &r, nullptr);   // output aliases the input
    EXPECT_FLOAT_EQ(r.w, 170);
    game_config.ui_scale = 100;
    UI_RECT m{0, 0, 101, 10}, left, right;
    ui_vsplit_mid(&m, &left, &right);
    EXPECT_FLOAT_EQ(left.w, 50.5f);
    EXPECT_FLOAT_EQ(right.w, 50.5f);
    EXPECT_FLOAT_EQ(right.x, 50.5f);
    ui_margin(&m, 10, &m);
    EXPECT_FLOAT_EQ(m.x, 10);
    EXPECT_FLOAT_EQ(m.w, 81);
    EXPECT_FLOAT_EQ(m.h, -10);
}

TEST_F(Ui, ScreenIsSixHundredHighAndInsideIsInclusive) {
    const UI_RECT *s = ui_screen();
    EXPECT_FLOAT_EQ(s->h, 600);
    EXPECT_FLOAT_EQ(s->w, 800);
    frame(110, 30, 0);
    EXPECT_TRUE(ui_mouse_inside(&a));
    frame(110.01f, 30, 0);
    EXPECT_FALSE(ui_mouse_inside(&a));
}

TEST_F(Ui, ScrollBarHandlePositionAndDegenerateRects) {
    // Height 233 at 0.5: the handle (33) sits at y + 100; dragging it to the bottom gives 1.
    UI_RECT bar{0, 0, 15, 233};
    int id = 0;
    frame(7, 110, 0);
    EXPECT_FLOAT_EQ(ui_do_scrollbar_v(&id, &bar, 0.5f), 0.5f);
    EXPECT_EQ(ui_hot_item(), nullptr);
    frame(7, 110, 0);
    ui_do_scrollbar_v(&id, &bar, 0.5f);
    frame(7, 110, 1);   // grab 10 units below the handle's top
    ui_do_scrollbar_v(&id, &bar, 0.5f);
    frame(7, 500, 1);
    EXPECT_FLOAT_EQ(ui_do_scrollbar_v(&id, &bar, 0.5f), 1.0f);
    frame(7, 160, 0);   // released half way: 160 - 10 = 150 of 200
    EXPECT_FLOAT_EQ(ui_do_scrollbar_v(&id, &bar, 1.0f), 0.75f);

    // A rect no taller (or wider) than its handle, or a NaN, gives 0 and never NaN.
    for (float h : {33.0f, 20.0f, 0.0f, -5.0f}) {
        UI_RECT small{0, 0, 15, h}, wide{0, 0, h, 15};
        int v = 0, hz = 0;
        for (int mouse : {0, 1, 1, 0}) {
            frame(5, 5, mouse);
            float rv = ui_do_scrollbar_v(&v, &small, 0.3f);
            float rh = ui_do_scrollbar_h(&hz, &wide, 0.3f);
            EXPECT_FALSE(std::isnan(rv)) << h;
            EXPECT_FALSE(std::isnan(rh)) << h;
            EXPECT_GE(rv, 0.0f);
            EXPECT_LE(rv, 1.0f);
        }
    }
    frame(-100, -100, 0);
    EXPECT_EQ(ui_do_scrollbar_v(&id, &bar, NAN), 0.0f);
}

struct EDIT_FIXTURE {
    INPUT_EVENT events[32];
    int count = 0;
    void type(const char *text) {
        for (const char *c = text; *c; c++)
            events[count++] = INPUT_EVENT{0, (unsigned char)*c, 0};
    }
    void key(int code) { events[count++] = INPUT_EVENT{INPFLAG_PRESS, 0, code}; }
    void release(int code) { events[count++] = INPUT_EVENT{INPFLAG_RELEASE, 0, code}; }
    // As SDL delivers a shortcut: ctrl down, the key with its typed letter, ctrl up.
    void ctrl(int code, char typed = 0) {
        key(KEY_LCTRL);
        key(code);
        if (typed)
            events[count++] = INPUT_EVENT{0, (unsigned char)typed, 0};
        release(KEY_LCTRL);
    }
};

TEST_F(Ui, EditBoxInsertsWithinItsBufferAndEditsAtTheCaret) {
    char buffer[32];
    memset(buffer, 'x', 31);
    buffer[31] = 0;
    UI_RECT box{0, 0, 200, 20};
    // Focus by clicking (hot first, then press).
    frame(5, 5, 0);
    ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0);
    frame(5, 5, 1);
    ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0);
    EXPECT_EQ(ui_last_active_item(), buffer);

    EDIT_FIXTURE in;
    in.key(KEY_END);
    in.type("ab");   // full: nothing goes in
    ui_set_input_events(in.events, in.count);
    frame(-100, -100, 0);
    EXPECT_EQ(ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0), 0);
    EXPECT_EQ(strlen(buffer), 31u);

    in = EDIT_FIXTURE();
    in.key(KEY_HOME);
    in.key(KEY_BACKSPACE);   // at 0: nothing
    in.key(KEY_DELETE);
    in.type("Q");
    in.key(KEY_RIGHT);
    in.key(KEY_BACKSPACE);
    ui_set_input_events(in.events, in.count);
    EXPECT_EQ(ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0), 1);
    EXPECT_EQ(std::string(buffer), "Q" + std::string(29, 'x'));
    EXPECT_EQ(ui_edit_box_caret(), 1);

    in = EDIT_FIXTURE();
    in.key(KEY_RETURN);
    ui_set_input_events(in.events, in.count);
    ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0);
    EXPECT_EQ(ui_last_active_item(), nullptr);
    ui_set_input_events(nullptr, 0);
}

// The edit keys on a focused box: each case starts from its text with the caret at the end.
TEST_F(Ui, EditBoxShortcutsSelectAllAndDeleteWords) {
    struct {
        const char *text;
        void (*keys)(EDIT_FIXTURE &);
        const char *result;
        int caret;
    } cases[] = {
        {"nameless pib",
         [](EDIT_FIXTURE &in) {
             in.ctrl('a', 'a');
             in.type("Zo\xeb");
         },
         "Zo\xeb", 3},
        {"nameless pib",
         [](EDIT_FIXTURE &in) {
             in.ctrl('a', 'a');
             in.key(KEY_BACKSPACE);
         },
         "", 0},
        {"nameless pib",
         [](EDIT_FIXTURE &in) {
             in.ctrl('a');
             in.key(KEY_LEFT);
             in.type("!");
         },
         "nameless pi!b", 12},
        {"one two  three", [](EDIT_FIXTURE &in) { in.ctrl(KEY_BACKSPACE); }, "one two  ", 9},
        {"one two  ", [](EDIT_FIXTURE &in) { in.ctrl(KEY_BACKSPACE); }, "one ", 4},
        {"word",
         [](EDIT_FIXTURE &in) {
             in.key(KEY_HOME);
             in.ctrl(KEY_BACKSPACE);
         },
         "word", 0},
        {"ab",
         [](EDIT_FIXTURE &in) {
             in.key(KEY_BACKSPACE);
             in.type("c");
         },
         "ac", 2},
    };
    UI_RECT box{0, 0, 300, 20};
    for (auto &c : cases) {
        char buffer[32];
        sys_str_copy(buffer, c.text, sizeof(buffer));
        ui_clear_last_active_item();
        ui_set_active_item(buffer);   // focused without a click
        ui_set_active_item(nullptr);
        EDIT_FIXTURE end;
        end.key(KEY_END);
        ui_set_input_events(end.events, end.count);
        frame(-100, -100, 0);
        ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0);
        EDIT_FIXTURE in;
        c.keys(in);
        ui_set_input_events(in.events, in.count);
        frame(-100, -100, 0);
        ui_do_edit_box(buffer, &box, buffer, sizeof(buffer), 14, 0);
        ui_set_input_events(nullptr, 0);
        EXPECT_STREQ(buffer, c.result) << c.text << " -> " << c.result;
        EXPECT_EQ(ui_edit_box_caret(), c.caret) << c.text << " -> " << c.result;
    }
}

TEST_F(Ui, CaretOfALongBoxIsClampedInAShortOne) {
    char long_text[64] = "a text of some thirty characters", short_text[16] = "five.";
    UI_RECT long_box{0, 0, 300, 20}, short_box{0, 100, 300, 20};
    frame(290, 5, 0);
    ui_do_edit_box(long_text, &long_box, long_text, sizeof(long_text), 14, 0);
    frame(290, 5, 1);
    ui_do_edit_box(long_text, &long_box, long_text, sizeof(long_text), 14, 0);
    EDIT_FIXTURE in;
    in.key(KEY_END);
    ui_set_input_events(in.events, in.count);
    frame(290, 5, 0);
    ui_do_edit_box(long_text, &long_box, long_text, sizeof(long_text), 14, 0);
    ui_set_input_events(nullptr, 0);
    EXPECT_EQ(ui_edit_box_caret(), (int)strlen(long_text));

    // Focus moves to the short box by the API (no click that places a caret).
    ui_set_active_item(short_text);
    ui_set_active_item(nullptr);
    frame(-100, -100, 0);
    ui_do_edit_box(short_text, &short_box, short_text, sizeof(short_text), 14, 0);
    EXPECT_LE(ui_edit_box_caret(), (int)strlen(short_text));
    // A typed character lands at the end of the short text, not past it.
    EDIT_FIXTURE typed;
    typed.type("!");
    ui_set_input_events(typed.events, typed.count);
    ui_do_edit_box(short_text, &short_box, short_text, sizeof(short_text), 14, 0);
    ui_set_input_events(nullptr, 0);
    EXPECT_STREQ(short_text, "five.!");
}

TEST_F(Ui, ClipWithNegativeOrHugeSizesNests) {
    UI_RECT negative{100, 100, -50, -20}, huge{-1e30f, 0, 1e30f, NAN}, normal{0, 0, 200, 200};
    ui_clip_enable(&normal);
    ui_clip_enable(&negative);
    ui_clip_enable(&huge);
    ui_clip_disable();
    ui_clip_disable();
    ui_clip_disable();
    SUCCEED();   // no assertion fired: every pair balanced, no size below 0 reached the scissor
}

TEST_F(Ui, KeyReaderTakesTheCapturedKey) {
    UI_RECT r{0, 0, 100, 20};
    int id = 0;
    frame(5, 5, 0);
    EXPECT_EQ(ui_do_key_reader(&id, &r, 100), 100);
    frame(5, 5, 1);
    EXPECT_EQ(ui_do_key_reader(&id, &r, 100), 100);
    EXPECT_TRUE(ui_key_capture()->take_key);
    ui_key_capture()->take_key = false;
    ui_key_capture()->got_key = true;
    ui_key_capture()->key = 'k';
    frame(5, 5, 1);
    EXPECT_EQ(ui_do_key_reader(&id, &r, 100), 'k');
    EXPECT_FALSE(ui_key_capture()->got_key);
    EXPECT_EQ(ui_active_item(), nullptr);
    // The button still held does not start another capture.
    frame(5, 5, 1);
    ui_do_key_reader(&id, &r, 'k');
    EXPECT_FALSE(ui_key_capture()->take_key);
}

}   // namespace

// Numbers typed into the menus' fields: digits first or 0, saturated, never undefined.
TEST(MenusNumbers, DecimalTextIsDigitCheckedAndSaturated) {
    struct {
        const char *text;
        int value;
    } cases[] = {{"999", 999},
                 {"12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"-5", 0},
                 {" 7", 0},
                 {"99999999999999999999", 2147483647},
                 {"2147483647", 2147483647}};
    for (auto &c : cases)
        EXPECT_EQ(menus_parse_decimal(c.text), c.value) << c.text;
}
