/*
 * Keeps the mouse, the widget ids, the clip stack and the edit caret in static variables, which
 * widget calls read and change while they draw. ui_update turns the hot claim gathered in one
 * frame into the hot item of the next, so it has to run before the widgets, just as
 * ui_set_input_events has to run before a focused edit box reads its keys. A widget tests its
 * rectangle against the mouse, updates the ids, then draws with a look derived from them.
 * Rectangles hold lengths that are already scaled, while cuts and label sizes are scaled inside
 * the helpers.
 */
#include "game/client/ui.h"

#include <cmath>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/game_config.h"

namespace {

struct UI_STATE {
    float mouse_x, mouse_y, world_x, world_y;
    int buttons, prev_buttons;
    // Widgets write next_hot while they run and test hot, which ui_update fills from it. Splitting
    // the two makes the outcome of overlapping widgets settle before anyone reacts to a press.
    const void *hot, *next_hot, *active, *last_active;
    int press_index;   // the button that made the active item active: 0 left, 1 right
};
UI_STATE ui;
UI_RECT screen;

enum { CLIP_DEPTH = 16 };
struct PIXEL_RECT {
    int x, y, w, h;
};
// Entries are pixel rectangles already intersected with the ones below them, so the top entry, at
// clip_depth - 1, is the complete clip in force.
PIXEL_RECT clip_stack[CLIP_DEPTH];
int clip_depth;

// Widget-set state, one of each for the whole program.
const INPUT_EVENT *input_events;
int input_event_count;
VEC4 tab_inactive(0, 0, 0, 0.25f), tab_active(0, 0, 0, 0.5f);
// Byte index into the focused box's buffer. It can outlive a change of box or of text, so code
// that uses it first clamps it to the current length.
int edit_caret;
bool edit_all_selected;   // Ctrl+A in the focused box: the next character or deletion replaces all
bool ctrl_at_start;       // ctrl held before this frame's events, as the event stream says
// Ctrl state after the last event of the current list; the next ui_set_input_events call turns it
// into ctrl_at_start.
bool ctrl_after;
// Distance from the handle's leading edge to the mouse when the drag began. One value per
// direction is enough, as only one item can be active.
float scroll_grab_v, scroll_grab_h;
// Goes false when a key is captured and true again once the left button is up, so that a left
// click captured as the key does not at once start another capture.
bool key_mouse_released = true;
const void *key_last_grabbed;
UI_KEY_CAPTURE key_capture;

bool is_ctrl(int key) { return key == KEY_LCTRL || key == KEY_RCTRL; }

// A float that may be NaN, infinite or far out of range, as an int pixel coordinate.
int to_pixels(float value) {
    // Written as a negated comparison so that NaN, which fails every ordering test, lands here
    // too. The limit of one million also keeps x + w in the clip code far from int overflow.
    if (!(value > -1e6f))
        return -1000000;
    if (value > 1e6f)
        return 1000000;
    return (int)value;
}

float clamp01(float value) {
    if (!(value > 0))   // NaN too
        return 0;
    return value > 1 ? 1 : value;
}

// The size a style's text gets when ui_do_label multiplies it by the UI scale again: the text
// keeps its proportion to the (already scaled) rectangle at any UI scale.
float fontmod(const UI_RECT *rect, float factor) { return rect->h * factor / ui_scale(); }

// With an alpha of 0.25, a hot item gets 0.25 * 1.5 = 0.375 and an active one 0.25 * 0.5 = 0.125.
VEC4 modulate(VEC4 color, const void *id) {
    VEC4 m = ui_button_color_mul(id);
    return VEC4(color.r * m.r, color.g * m.g, color.b * m.b, color.a * m.a);
}

// Display form of a text: control bytes and line breaks become spaces, so a text stays one line.
void one_line(char *out, int size, const char *text) {
    // Stops at size - 1 to leave room for the terminator. The unsigned cast keeps bytes of 128 and
    // above from counting as negative, which would turn them into spaces.
    int n = 0;
    for (; text[n] && n < size - 1; n++)
        out[n] = (unsigned char)text[n] < 32 ? ' ' : text[n];
    out[n] = 0;
}

}   // namespace

// ---- core ----

void ui_update(float mouse_x, float mouse_y, float world_x, float world_y, int buttons) {
    ui.mouse_x = mouse_x;
    ui.mouse_y = mouse_y;
    ui.world_x = world_x;
    ui.world_y = world_y;
    // Has to be saved before buttons is overwritten, or ui_mouse_button_clicked would never see a
    // change.
    ui.prev_buttons = ui.buttons;
    ui.buttons = buttons;
    // An active item stays the hot one. While a scrollbar is dragged across a button, the button
    // claims next_hot but cannot become hot, so it does not react.
    ui.hot = ui.active ? ui.active : ui.next_hot;
    // Claims have to be renewed every frame; if no widget makes one, nothing is hot in the next
    // frame.
    ui.next_hot = nullptr;
}

float ui_mouse_x() { return ui.mouse_x; }
float ui_mouse_y() { return ui.mouse_y; }
float ui_mouse_world_x() { return ui.world_x; }
float ui_mouse_world_y() { return ui.world_y; }
int ui_mouse_button(int index) { return (ui.buttons >> index) & 1; }
int ui_mouse_button_clicked(int index) { return ui_mouse_button(index) && !((ui.prev_buttons >> index) & 1); }

void ui_set_hot_item(const void *id) { ui.next_hot = id; }
// Passing null ends the press but leaves last_active alone, so an edit box keeps the keyboard
// after the mouse button is released.
void ui_set_active_item(const void *id) {
    ui.active = id;
    if (id)
        ui.last_active = id;
}
void ui_clear_last_active_item() { ui.last_active = nullptr; }
const void *ui_hot_item() { return ui.hot; }
const void *ui_active_item() { return ui.active; }
const void *ui_last_active_item() { return ui.last_active; }

int ui_mouse_inside(const UI_RECT *r) {
    return ui.mouse_x >= r->x && ui.mouse_x <= r->x + r->w && ui.mouse_y >= r->y && ui.mouse_y <= r->y + r->h;
}

const UI_RECT *ui_screen() {
    float aspect = gfx_screen_aspect();
    if (!(aspect > 0.01f && aspect < 100.0f))   // a window of width or height 0, or NaN
        aspect = 1;
    // The returned pointer refers to this one shared rectangle. With an aspect of 16/9 it is about
    // 1066.7 wide.
    screen = UI_RECT{0, 0, 600 * aspect, 600};
    return &screen;
}

float ui_scale() { return game_config.ui_scale / 100.0f; }

void ui_clip_enable(const UI_RECT *r) {
    const UI_RECT *s = ui_screen();
    // Pixels per UI unit for each axis: a 1920 by 1080 window with an aspect of 16/9 gives 1.8 for
    // both.
    float xs = gfx_screen_width() / s->w, ys = gfx_screen_height() / s->h;
    PIXEL_RECT c = {to_pixels(r->x * xs), to_pixels(r->y * ys), to_pixels(r->w * xs), to_pixels(r->h * ys)};
    // Cuts larger than their rectangle leave negative sizes; these become an empty clip.
    if (c.w < 0)
        c.w = 0;
    if (c.h < 0)
        c.h = 0;
    if (clip_depth > 0) {   // stay inside the enclosing clip
        const PIXEL_RECT &o = clip_stack[clip_depth - 1];
        int x0 = c.x > o.x ? c.x : o.x, y0 = c.y > o.y ? c.y : o.y;
        int x1 = c.x + c.w < o.x + o.w ? c.x + c.w : o.x + o.w;
        int y1 = c.y + c.h < o.y + o.h ? c.y + c.h : o.y + o.h;
        // Intersects by edges: x 0 to 100 inside an outer clip of 60 to 200 gives x 60, w 40.
        // Clips that do not overlap get size 0 instead of a negative one.
        c = {x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
    }
    sys_assert(clip_depth < CLIP_DEPTH, "ui clip nested too deep");
    clip_stack[clip_depth++] = c;
    gfx_clip_enable(c.x, c.y, c.w, c.h);
}

void ui_clip_disable() {
    sys_assert(clip_depth > 0, "ui clip disabled without enable");
    clip_depth--;
    // The entry below was stored after its own intersection, so it can be applied again as it is.
    if (clip_depth > 0) {
        const PIXEL_RECT &o = clip_stack[clip_depth - 1];
        gfx_clip_enable(o.x, o.y, o.w, o.h);
    } else {
        gfx_clip_disable();
    }
}

// ---- layout ----

void ui_hsplit_top(const UI_RECT *r, float cut, UI_RECT *top, UI_RECT *bottom) {
    // Copied first because top or bottom may be the input itself; otherwise the first write would
    // spoil the second. The other split and margin helpers do the same.
    UI_RECT in = *r;
    // At a UI scale of 1.5 a cut of 20 takes 30 units. The cut is not limited to the rectangle, so
    // the remainder can become negative.
    cut *= ui_scale();
    if (top)
        *top = {in.x, in.y, in.w, cut};
    if (bottom)
        *bottom = {in.x, in.y + cut, in.w, in.h - cut};
}

void ui_hsplit_bottom(const UI_RECT *r, float cut, UI_RECT *top, UI_RECT *bottom) {
    UI_RECT in = *r;
    cut *= ui_scale();
    if (top)
        *top = {in.x, in.y, in.w, in.h - cut};
    if (bottom)
        *bottom = {in.x, in.y + in.h - cut, in.w, cut};
}

void ui_vsplit_left(const UI_RECT *r, float cut, UI_RECT *left, UI_RECT *right) {
    UI_RECT in = *r;
    cut *= ui_scale();
    if (left)
        *left = {in.x, in.y, cut, in.h};
    if (right)
        *right = {in.x + cut, in.y, in.w - cut, in.h};
}

void ui_vsplit_right(const UI_RECT *r, float cut, UI_RECT *left, UI_RECT *right) {
    UI_RECT in = *r;
    cut *= ui_scale();
    if (left)
        *left = {in.x, in.y, in.w - cut, in.h};
    if (right)
        *right = {in.x + in.w - cut, in.y, cut, in.h};
}

void ui_vsplit_mid(const UI_RECT *r, UI_RECT *left, UI_RECT *right) {
    UI_RECT in = *r;
    float half = in.w / 2;
    if (left)
        *left = {in.x, in.y, half, in.h};
    // Takes what is left after the first half, so that the two widths add up to the original.
    if (right)
        *right = {in.x + half, in.y, in.w - half, in.h};
}

void ui_margin(const UI_RECT *r, float cut, UI_RECT *out) {
    UI_RECT in = *r;
    // Taken off on both sides: a margin of 5 at scale 1 turns a 100 by 40 rectangle into 90 by 30.
    cut *= ui_scale();
    *out = {in.x + cut, in.y + cut, in.w - 2 * cut, in.h - 2 * cut};
}

void ui_vmargin(const UI_RECT *r, float cut, UI_RECT *out) {
    UI_RECT in = *r;
    cut *= ui_scale();
    *out = {in.x + cut, in.y, in.w - 2 * cut, in.h};
}

void ui_hmargin(const UI_RECT *r, float cut, UI_RECT *out) {
    UI_RECT in = *r;
    cut *= ui_scale();
    *out = {in.x, in.y + cut, in.w, in.h - 2 * cut};
}

// ---- core widgets ----

int ui_do_button(const void *id, const char *text, int state, const UI_RECT *rect, UI_DRAW_BUTTON draw,
                 const void *extra) {
    // A full click spans frames: the mouse enters and the button claims next_hot, a later frame
    // finds it hot and pressed and makes it active, and the frame of the release returns the
    // result.
    int inside = ui_mouse_inside(rect);
    int result = 0;
    if (ui.active == id) {
        // Waits for the same mouse button that started the press. The active state ends even if
        // the mouse has left the rectangle, which is how a click is cancelled.
        if (!ui_mouse_button(ui.press_index)) {
            if (inside && state >= 0)
                result = 1 + ui.press_index;
            ui_set_active_item(nullptr);
        }
    } else if (ui.hot == id) {
        if (ui_mouse_button(0)) {
            ui_set_active_item(id);
            ui.press_index = 0;
        }
        // Tested after the left button, so when both are down the press counts as a right one and
        // yields 2.
        if (ui_mouse_button(1)) {
            ui_set_active_item(id);
            ui.press_index = 1;
        }
    }
    if (inside)
        ui_set_hot_item(id);
    // Drawn after the state change, so a press or release shows in the same frame.
    if (draw)
        draw(id, text, state, rect, extra);
    return result;
}

int ui_do_label(const UI_RECT *rect, const char *text, float size, int align, float max_width) {
    gfx_blend_normal();
    // From here on size is in final UI units; callers must pass it unscaled or the scale would
    // apply twice.
    size *= ui_scale();
    float x = rect->x;
    if (align == 0)
        x = rect->x + rect->w / 2 - gfx_text_width(size, text, -1) / 2;
    else if (align > 0)
        x = rect->x + rect->w - gfx_text_width(size, text, -1);
    gfx_text(x, rect->y, size, text, max_width);
    return 0;
}

int ui_fit_length(const char *text, float size, float width) {
    size *= ui_scale();
    TEXT_CURSOR cursor;
    // Lets the text layout itself count the characters that fit, so the cut agrees with how the
    // text is later laid out.
    gfx_text_set_cursor(&cursor, 0, 0, size, TEXTFLAG_STOP_AT_END);
    // Labels use -1 for no wrap limit, so a width of 0 or less is replaced by a tiny positive one
    // and stays a limit.
    cursor.line_width = width > 0 ? width : 0.001f;
    gfx_text_ex(&cursor, text, -1);
    return cursor.charcount;
}

int ui_do_label_fit(const UI_RECT *rect, const char *text, float size, int align) {
    char line[512];
    one_line(line, sizeof(line), text);
    float scaled = size * ui_scale();
    float width = gfx_text_width(scaled, line, -1);
    if (width <= rect->w) {
        float x = align == 0  ? rect->x + rect->w / 2 - width / 2
                  : align > 0 ? rect->x + rect->w - width
                              : rect->x;
        gfx_blend_normal();
        gfx_text(x, rect->y, scaled, line, -1);
        return 0;
    }
    float dots = gfx_text_width(scaled, "...", -1);
    if (dots > rect->w)   // not even the dots fit: nothing is drawn
        return 1;
    // Passes the unscaled size, since ui_fit_length scales it itself, and reserves the width of
    // the dots.
    int keep = ui_fit_length(line, size, rect->w - dots);
    // Caps the cut at 508, so that three dots and the terminator fill bytes 508 to 511 of the
    // buffer.
    if (keep > (int)sizeof(line) - 4)
        keep = (int)sizeof(line) - 4;
    sys_str_copy(line + keep, "...", 4);
    // A cut text fills nearly the whole width, so it starts at the left edge whatever alignment
    // was asked for.
    ui_do_label(rect, line, size, -1, -1);
    return 1;
}

// ---- widget set ----

void ui_set_input_events(const INPUT_EVENT *events, int count) {
    input_events = events;
    input_event_count = events ? count : 0;
    // Has to come before the scan, while ctrl_after still holds the state left by the previous
    // list. The scan then moves ctrl_after on to the end of this one.
    ctrl_at_start = ctrl_after;
    for (int i = 0; i < input_event_count; i++)
        if (is_ctrl(events[i].key) && (events[i].flags & (INPFLAG_PRESS | INPFLAG_RELEASE)))
            ctrl_after = (events[i].flags & INPFLAG_PRESS) != 0;
}

void ui_set_tab_colors(VEC4 inactive, VEC4 active) {
    tab_inactive = inactive;
    tab_active = active;
}

int ui_edit_box_caret() { return edit_caret; }

namespace {

// The start of the word before `caret`: back over spaces, then over the word.
int word_start(const char *text, int caret) {
    // In "foo bar" followed by two spaces, a caret at 9 goes back to 7 over the spaces and then to
    // 4, the start of "bar".
    while (caret > 0 && text[caret - 1] == ' ')
        caret--;
    while (caret > 0 && text[caret - 1] != ' ')
        caret--;
    return caret;
}

// One typed event applied to the focused box's text; returns whether the text changed.
// `ctrl_held` follows the stream's ctrl presses and releases.
bool edit_event(const INPUT_EVENT &event, char *buffer, int buffer_size, bool *ctrl_held) {
    int len = (int)strlen(buffer);
    if (edit_caret > len)
        edit_caret = len;
    // Following ctrl in event order lets a ctrl press, an 'a' and a ctrl release that arrive
    // within one frame still count as Ctrl+A.
    if (is_ctrl(event.key) && (event.flags & (INPFLAG_PRESS | INPFLAG_RELEASE)))
        *ctrl_held = (event.flags & INPFLAG_PRESS) != 0;
    bool ctrl = *ctrl_held || inp_key_pressed(KEY_LCTRL) || inp_key_pressed(KEY_RCTRL);
    bool replaces = edit_all_selected && len > 0;

    // A character typed with ctrl held is a shortcut's, never text.
    if (event.ch >= 32 && event.ch != 127 && !ctrl) {
        // Empties the text before the length check, so a full buffer can take the replacing
        // character.
        if (replaces) {
            buffer[0] = 0;
            len = edit_caret = 0;
        }
        edit_all_selected = false;
        // Keeps one byte for the terminator: a buffer of 8 holds 7 characters, and further ones
        // are dropped.
        if (len < buffer_size - 1 && edit_caret < buffer_size - 1) {
            // The count includes the terminator. Inserting at 2 in "abd" moves two bytes, the 'd'
            // and the zero.
            memmove(buffer + edit_caret + 1, buffer + edit_caret, (size_t)(len - edit_caret + 1));
            buffer[edit_caret++] = (char)event.ch;
            return true;
        }
        // Even with no room for the character, clearing the selected text was a change and has to
        // be reported.
        return replaces;
    }
    if (!(event.flags & INPFLAG_PRESS))
        return false;
    int k = event.key;
    // Leaves before the selection is dropped below, so pressing a modifier alone keeps everything
    // selected.
    if (is_ctrl(k) || k == KEY_LSHIFT || k == KEY_RSHIFT)
        return false;
    if (ctrl && k == 'a') {
        edit_all_selected = true;
        edit_caret = len;
        return false;
    }
    // Remembers the selection for the deletion test, then drops it, as any other key press ends
    // it.
    bool was_selected = edit_all_selected;
    edit_all_selected = false;
    if ((k == KEY_BACKSPACE || k == KEY_DELETE) && was_selected && len > 0) {
        buffer[0] = 0;
        edit_caret = 0;
        return true;
    }
    if (k == KEY_BACKSPACE && edit_caret > 0) {
        // Both kinds of backspace become one move: the tail from the caret on, terminator
        // included, slides down to from.
        int from = ctrl ? word_start(buffer, edit_caret) : edit_caret - 1;
        memmove(buffer + from, buffer + edit_caret, (size_t)(len - edit_caret + 1));
        edit_caret = from;
        return true;
    }
    if (k == KEY_DELETE && edit_caret < len) {
        // Moves the rest with its terminator over the character at the caret: for "abc" with the
        // caret at 1, two bytes move and "ac" remains.
        memmove(buffer + edit_caret, buffer + edit_caret + 1, (size_t)(len - edit_caret));
        return true;
    }
    // Return gives up the keyboard focus without changing the text, so the caller sees no change
    // from it.
    if (k == KEY_RETURN)
        ui_clear_last_active_item();
    else if (k == KEY_LEFT && edit_caret > 0)
        edit_caret--;
    else if (k == KEY_RIGHT && edit_caret < len)
        edit_caret++;
    else if (k == KEY_HOME)
        edit_caret = 0;
    else if (k == KEY_END)
        edit_caret = len;
    return false;
}

}   // namespace

int ui_do_edit_box(const void *id, const UI_RECT *rect, char *buffer, int buffer_size, float font_size,
                   int hidden, const char *hint) {
    int inside = ui_mouse_inside(rect);
    int changed = 0;
    // Scaled for measuring with gfx_text_width; the labels below get the unscaled font_size
    // because ui_do_label applies the scale itself.
    float size = font_size * ui_scale();
    UI_RECT area;
    ui_vmargin(rect, 5, &area);

    // What is drawn: one "*" per character when hidden, control bytes as spaces otherwise.
    char shown[512];
    // A separate step because shown is needed twice: before the events, to find the character
    // under the mouse, and again after an edit, to draw the new text.
    auto make_shown = [&]() {
        if (hidden) {
            int n = (int)strlen(buffer);
            if (n > 127)
                n = 127;
            memset(shown, '*', (size_t)n);
            shown[n] = 0;
        } else {
            one_line(shown, sizeof(shown), buffer);
        }
    };
    make_shown();
    // The text scrolls left so that the caret stays inside the box.
    auto scroll_offset = [&](int caret) {
        int len = (int)strlen(shown);
        float caret_x = gfx_text_width(size, shown, caret < len ? caret : len);
        // Leaves 10 units at the right for the caret mark. At scale 1 an area 200 wide has a room
        // of 190, so a caret at 230 scrolls the text by 40.
        float room = area.w - 10 * ui_scale();
        return caret_x > room ? caret_x - room : 0.0f;
    };
    // The character boundary nearest the mouse, in the text as drawn with `offset`.
    auto caret_at_mouse = [&](float offset) {
        float x = ui.mouse_x - area.x + offset;
        int shown_len = (int)strlen(shown), best = 0;
        float best_distance = 1e30f;
        // Runs up to and including shown_len, so a click behind the last character puts the caret
        // at the end.
        for (int i = 0; i <= shown_len; i++) {
            float d = fabsf(gfx_text_width(size, shown, i) - x);
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return best;
    };

    if (ui.last_active == id) {
        int len = (int)strlen(buffer);
        // The caret may stem from another box, or the caller may have shortened the buffer since
        // the last frame.
        if (edit_caret > len)
            edit_caret = len;
        if (inside && ui_mouse_button(0)) {
            // The offset comes from the caret before the click, as that is how the text under the
            // mouse was scrolled.
            edit_caret = caret_at_mouse(scroll_offset(edit_caret));
            edit_all_selected = false;
        }
        // Starts from the state before this frame's events; edit_event then updates this copy
        // while it walks through them.
        bool ctrl = ctrl_at_start;
        for (int e = 0; e < input_event_count; e++)
            if (edit_event(input_events[e], buffer, buffer_size, &ctrl))
                changed = 1;
    }

    if (ui.active == id) {
        if (!ui_mouse_button(0))
            ui_set_active_item(nullptr);
    } else if (ui.hot == id && ui_mouse_button(0)) {
        if (ui.last_active != id) {
            // Unfocused boxes are drawn unscrolled: the click lands in that text.
            edit_caret = caret_at_mouse(0);
            edit_all_selected = false;
        }
        // Also takes the keyboard focus. The events were handled further up, so this box first
        // reads typed input in the next frame.
        ui_set_active_item(id);
    }
    if (inside)
        ui_set_hot_item(id);

    rounded_rect_fill(rect, VEC4(1, 1, 1, 0.5f), CORNER_ALL, 5);
    if (changed)
        make_shown();
    int shown_len = (int)strlen(shown);
    bool focused = ui.last_active == id;
    if (edit_caret > shown_len && focused)
        edit_caret = shown_len;
    float offset = focused ? scroll_offset(edit_caret) : 0.0f;
    // Scrolled text starts left of the box and may run past its right edge; the clip hides both
    // ends.
    ui_clip_enable(rect);
    // Centred in the box's height.
    UI_RECT text_area = {area.x - offset, area.y + (area.h - size) / 2, area.w + offset, area.h};
    if (focused && edit_all_selected && shown_len > 0) {
        // Filled before the label is drawn, so that the text lies on top of the marking.
        UI_RECT marked = {text_area.x, text_area.y, gfx_text_width(size, shown, -1), size};
        rounded_rect_fill(&marked, ui_selected_color(), 0, 0);
    }
    if (shown_len == 0 && hint && hint[0]) {
        gfx_text_color(0.12f, 0.12f, 0.15f, 1);
        ui_do_label(&text_area, hint, font_size, -1, -1);
        gfx_text_color(1, 1, 1, 1);
    }
    ui_do_label(&text_area, shown, font_size, -1, -1);
    if (focused) {
        UI_RECT caret_area = text_area;
        // Placed at the width of the text before the caret. text_area already contains the scroll
        // offset, so it needs no further correction.
        caret_area.x += gfx_text_width(size, shown, edit_caret);
        ui_do_label(&caret_area, "_", font_size, -1, -1);
    }
    ui_clip_disable();
    return changed;
}

namespace {

// The vertical bar; the horizontal one is the same with the axes exchanged.
float scrollbar(const void *id, const UI_RECT *rect, float current, bool vertical) {
    float value = clamp01(current);
    UI_RECT handle;
    if (vertical)
        ui_hsplit_top(rect, 33, &handle, nullptr);
    else
        ui_vsplit_left(rect, 33, &handle, nullptr);
    // A reference into handle itself, so moving handle_pos moves the rectangle that is hit-tested
    // and drawn. This and the next lines let one body serve both directions.
    float &handle_pos = vertical ? handle.y : handle.x;
    float rect_pos = vertical ? rect->y : rect->x;
    float mouse = vertical ? ui.mouse_y : ui.mouse_x;
    float &grab = vertical ? scroll_grab_v : scroll_grab_h;
    // 0 or less when the bar is no longer than its handle.
    float range = vertical ? rect->h - handle.h : rect->w - handle.w;
    // At scale 1 a bar 233 long has a handle of 33 and a range of 200, so a value of 0.5 puts the
    // handle 100 from the start.
    if (range > 0)
        handle_pos += range * value;
    int inside = ui_mouse_inside(&handle);

    if (ui.active == id) {
        if (!ui_mouse_button(0))
            ui_set_active_item(nullptr);
        // Reverses the placement above: with a range of 200, a bar starting at 50, a grab of 10
        // and the mouse at 160, the value is (160 - 10 - 50) / 200 = 0.5. The handle was placed
        // from current, so the caller has to pass the result back in the next frame for it to
        // follow.
        value = range > 0 ? clamp01((mouse - grab - rect_pos) / range) : 0.0f;
    } else if (ui.hot == id && ui_mouse_button(0)) {
        ui_set_active_item(id);
        // Remembers where on the handle it was gripped; without this the handle's edge would jump
        // to the mouse.
        grab = mouse - handle_pos;
    }
    if (inside)
        ui_set_hot_item(id);

    UI_RECT rail, before, after;
    const VEC4 color(1, 1, 1, 0.25f);
    if (vertical) {
        ui_vmargin(rect, 5, &rail);
        // The handle is drawn only where it sticks out on both sides of the rail. Filling it whole
        // would lay one translucent colour over the other and make the crossing brighter.
        before = {handle.x, handle.y, rail.x - handle.x, handle.h};
        after = {rail.x + rail.w, handle.y, handle.x + handle.w - rail.x - rail.w, handle.h};
    } else {
        ui_hmargin(rect, 5, &rail);
        before = {handle.x, handle.y, handle.w, rail.y - handle.y};
        after = {handle.x, rail.y + rail.h, handle.w, handle.y + handle.h - rail.y - rail.h};
    }
    rounded_rect_fill(&rail, color, 0, 0);
    rounded_rect_fill(&before, color, vertical ? CORNER_L : CORNER_T, 2.5f);
    rounded_rect_fill(&after, color, vertical ? CORNER_R : CORNER_B, 2.5f);
    UI_RECT inner;
    ui_margin(&handle, 5, &inner);
    rounded_rect_fill(&inner, modulate(color, id), CORNER_ALL, 2.5f);
    return value;
}

}   // namespace

float ui_do_scrollbar_v(const void *id, const UI_RECT *rect, float current) {
    return scrollbar(id, rect, current, true);
}

float ui_do_scrollbar_h(const void *id, const UI_RECT *rect, float current) {
    return scrollbar(id, rect, current, false);
}

UI_KEY_CAPTURE *ui_key_capture() { return &key_capture; }

int ui_do_key_reader(const void *id, const UI_RECT *rect, int key) {
    int inside = ui_mouse_inside(rect);
    int result = key;
    // The release counts only for the reader that captured last, so that reader has to keep being
    // called for the block to be lifted.
    if (!ui_mouse_button(0) && key_last_grabbed == id)
        key_mouse_released = true;

    if (ui.active == id) {
        // Stays active over any number of frames until the key binder delivers a key, whatever the
        // mouse does meanwhile.
        if (key_capture.got_key) {
            result = key_capture.key;
            key_capture.got_key = false;
            ui_set_active_item(nullptr);
            key_mouse_released = false;
            key_last_grabbed = id;
        }
    } else if (ui.hot == id && ui_mouse_button(0) && key_mouse_released) {
        key_capture.take_key = true;
        // Drops a key left from an earlier capture, which would otherwise be accepted in the next
        // frame.
        key_capture.got_key = false;
        ui_set_active_item(id);
    }
    if (inside)
        ui_set_hot_item(id);

    // Uses the state after the changes above, so the new key's name appears in the frame it
    // arrives. A key of 0 shows as empty.
    const char *text = ui.active == id ? "???" : result ? inp_key_name(result) : "";
    ui_draw_keyselect_button(id, text, 0, rect, nullptr);
    return result;
}

// ---- draw styles ----

VEC4 ui_button_color_mul(const void *id) {
    // Has to come before the hot test, because ui_update makes an active item the hot one as well.
    if (ui.active == id)
        return VEC4(1, 1, 1, 0.5f);
    if (ui.hot == id)
        return VEC4(1, 1, 1, 1.5f);
    return VEC4(1, 1, 1, 1);
}

int ui_widget_look(const void *id, int selected) {
    // The test for a null id matters because active and hot are null when no widget holds them;
    // without it a widget with no id would match.
    if (selected || (id && ui.active == id))
        return UI_LOOK_SELECTED;
    return id && ui.hot == id ? UI_LOOK_HOT : UI_LOOK_PLAIN;
}

VEC4 ui_selected_color() { return VEC4(0.16f, 0.27f, 0.55f, 1); }

VEC4 ui_look_fill(int look, VEC4 plain) {
    if (look == UI_LOOK_HOT)
        return VEC4(0.92f, 0.92f, 0.95f, 1);
    return look == UI_LOOK_SELECTED ? ui_selected_color() : plain;
}

VEC4 ui_look_text(int look) { return look == UI_LOOK_HOT ? VEC4(0.08f, 0.08f, 0.12f, 1) : VEC4(1, 1, 1, 1); }

namespace {

void label_in_look(const UI_RECT *rect, const char *text, float size, int align, int look) {
    VEC4 c = ui_look_text(look);
    gfx_text_color(c.r, c.g, c.b, c.a);
    ui_do_label_fit(rect, text, size, align);
    // The text colour stays set between calls, so it goes back to white for labels that do not
    // choose their own.
    gfx_text_color(1, 1, 1, 1);
}

}   // namespace

void ui_draw_menu_button(const void *id, const char *text, int state, const UI_RECT *rect,
                         const void *extra) {
    int look = ui_widget_look(id, 0);
    rounded_rect_fill(rect, ui_look_fill(look, VEC4(1, 1, 1, 0.5f)), CORNER_ALL, 5);
    // For a rectangle 30 high at scale 1.5, fontmod gives 16 and the label scales it back to 24,
    // which is 0.8 of the height.
    label_in_look(rect, text, fontmod(rect, 0.8f), 0, look);
}

void ui_draw_choice_button(const void *id, const char *text, int state, const UI_RECT *rect,
                           const void *extra) {
    // Differs from the menu button by passing state on, so a chosen entry keeps the selected look
    // even under the mouse.
    int look = ui_widget_look(id, state);
    rounded_rect_fill(rect, ui_look_fill(look, VEC4(1, 1, 1, 0.5f)), CORNER_ALL, 5);
    label_in_look(rect, text, fontmod(rect, 0.8f), 0, look);
}

void ui_draw_keyselect_button(const void *id, const char *text, int state, const UI_RECT *rect,
                              const void *extra) {
    ui_draw_menu_button(id, text, state, rect, extra);
}

void ui_draw_menu_tab_button(const void *id, const char *text, int state, const UI_RECT *rect,
                             const void *extra) {
    int corners = extra ? *(const int *)extra : CORNER_T;
    rounded_rect_fill(rect, state ? tab_active : tab_inactive, corners, 10);
    ui_do_label_fit(rect, text, fontmod(rect, 0.8f), 0);
}

void ui_draw_settings_tab_button(const void *id, const char *text, int state, const UI_RECT *rect,
                                 const void *extra) {
    static const int corners = CORNER_R;
    ui_draw_menu_tab_button(id, text, state, rect, &corners);
}

void ui_draw_grid_header(const void *id, const char *text, int state, const UI_RECT *rect,
                         const void *extra) {
    if (state)
        rounded_rect_fill(rect, ui_selected_color(), CORNER_T, 5);
    UI_RECT t;
    ui_vsplit_left(rect, 5, nullptr, &t);
    ui_do_label_fit(&t, text, fontmod(rect, 0.8f), -1);
}

void ui_draw_list_row(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra) {
    if (state) {
        UI_RECT sr;
        // Shrinks only the marking, leaving a gap between neighbouring selected rows; the text
        // keeps the full rectangle.
        ui_margin(rect, 1.5f, &sr);
        rounded_rect_fill(&sr, ui_selected_color(), CORNER_ALL, 4);
    }
    ui_do_label_fit(rect, text, fontmod(rect, 0.8f), -1);
}

namespace {

void draw_checkbox_common(const void *id, const char *label, const char *box_text, const UI_RECT *rect) {
    // A square as wide as the row is high; the label gets the remaining width, less a gap of 5
    // units.
    UI_RECT box = {rect->x, rect->y, rect->h, rect->h};
    UI_RECT t = {rect->x + rect->h, rect->y, rect->w - rect->h, rect->h};
    ui_vsplit_left(&t, 5, nullptr, &t);
    ui_margin(&box, 2, &box);
    int look = ui_widget_look(id, 0);
    rounded_rect_fill(&box, ui_look_fill(look, VEC4(1, 1, 1, 0.25f)), CORNER_ALL, 3);
    // Centres the mark: in a row 20 high at scale 1 the margin and this shift put the text at 4,
    // and its size is 20 * 0.6 = 12, which leaves 4 below.
    box.y += 2 * ui_scale();
    VEC4 c = ui_look_text(look);
    gfx_text_color(c.r, c.g, c.b, c.a);
    ui_do_label(&box, box_text, fontmod(rect, 0.8f * 0.75f), 0, -1);
    gfx_text_color(1, 1, 1, 1);
    ui_do_label_fit(&t, label, fontmod(rect, 0.8f * 0.8f), -1);
}

}   // namespace

void ui_draw_checkbox(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra) {
    draw_checkbox_common(id, text, state ? "X" : "", rect);
}

void ui_draw_checkbox_number(const void *id, const char *text, int state, const UI_RECT *rect,
                             const void *extra) {
    // Enough for any 32-bit int: the longest, -2147483648, takes 11 characters and a terminator.
    char number[16];
    sys_str_format(number, sizeof(number), "%d", state);
    draw_checkbox_common(id, text, number, rect);
}
