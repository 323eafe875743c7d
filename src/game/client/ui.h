// Immediate-mode UI: the menus and the editor lay their screens out by cutting rectangles every
// frame and call widgets that draw themselves and report clicks on the spot.
//
// No widget objects exist. A widget is known only by a caller-chosen address (its id), and three
// ids decide who reacts to the mouse: the hot item (under the mouse), the active item (pressed,
// being dragged) and the last active item (keyboard focus). A widget becomes pressed only when it
// was already hot in the previous frame, and a click is reported on release over the same widget.
// The UI is always 600 units high and 600 × aspect wide; lengths given to the layout helpers and
// label sizes are multiplied by the UI scale (`ui_scale` / 100).
// Limits: main thread only; no allocation; clip rectangles nest up to 16 deep; edit boxes show at
// most 127 characters of hidden text. Texts are drawn on one line unless a wrap width is given.
#pragma once
#include "game/client/render.h"
#include "game/vmath.h"

struct INPUT_EVENT;

struct UI_RECT {
    float x, y, w, h;
};

// Called by ui_do_button as (id, text, state, rect, extra); the styles below are such callbacks.
typedef void (*UI_DRAW_BUTTON)(const void *id, const char *text, int state, const UI_RECT *rect,
                               const void *extra);

// ---- core ----

// Once per frame before any widget: the mouse in UI units, a second pair for the editor's world,
// and the buttons (bit 0 left, bit 1 right, bit 2 middle).
void ui_update(float mouse_x, float mouse_y, float world_x, float world_y, int buttons);
float ui_mouse_x();
float ui_mouse_y();
float ui_mouse_world_x();
float ui_mouse_world_y();
int ui_mouse_button(int index);           // bit `index` of the current buttons
int ui_mouse_button_clicked(int index);   // down now and not in the previous frame

void ui_set_hot_item(const void *id);      // the next hot item: the frame's last caller wins
void ui_set_active_item(const void *id);   // non-zero ids also take the keyboard focus
void ui_clear_last_active_item();
const void *ui_hot_item();
const void *ui_active_item();
const void *ui_last_active_item();

int ui_mouse_inside(const UI_RECT *rect);   // all edges inclusive
// (0, 0, 600 × aspect, 600), refreshed on each call; a window without a sane aspect counts as 1.
const UI_RECT *ui_screen();
float ui_scale();

// Scissor to a rectangle in UI units (intersected with the enclosing clip, if any); every enable
// is paired with a disable, which restores the enclosing clip.
void ui_clip_enable(const UI_RECT *rect);
void ui_clip_disable();

// ---- layout: cuts are UI units times the UI scale; outputs may be null or alias the input ----

void ui_hsplit_top(const UI_RECT *rect, float cut, UI_RECT *top, UI_RECT *bottom);
void ui_hsplit_bottom(const UI_RECT *rect, float cut, UI_RECT *top, UI_RECT *bottom);
void ui_vsplit_left(const UI_RECT *rect, float cut, UI_RECT *left, UI_RECT *right);
void ui_vsplit_right(const UI_RECT *rect, float cut, UI_RECT *left, UI_RECT *right);
void ui_vsplit_mid(const UI_RECT *rect, UI_RECT *left, UI_RECT *right);   // not scaled
void ui_margin(const UI_RECT *rect, float cut, UI_RECT *out);
void ui_vmargin(const UI_RECT *rect, float cut, UI_RECT *out);
void ui_hmargin(const UI_RECT *rect, float cut, UI_RECT *out);

// ---- core widgets ----

// 0, or 1 + the mouse button (1 left, 2 right) on the frame a click completes. A negative state
// draws the button but never reports a click. `draw` may be null (an invisible button).
int ui_do_button(const void *id, const char *text, int state, const UI_RECT *rect, UI_DRAW_BUTTON draw,
                 const void *extra);
// Text at rect y; align 0 centres, < 0 starts at rect x, > 0 ends at rect x + w. size is scaled.
// max_width is the wrap width in UI units (-1: one line, as long as the text is).
int ui_do_label(const UI_RECT *rect, const char *text, float size, int align, float max_width);
// One line that never leaves its rectangle: line breaks and control bytes show as spaces, and a
// text wider than rect w is cut and ends in "...". Returns 1 when it was cut.
int ui_do_label_fit(const UI_RECT *rect, const char *text, float size, int align);
// How many bytes of `text` ui_do_label_fit draws before its "..." (the whole length when it fits).
int ui_fit_length(const char *text, float size, float width);

// ---- widget set (menus) ----

// The typed events edit boxes read this frame (the caller's buffer, kept until the next call).
void ui_set_input_events(const INPUT_EVENT *events, int count);
// The colours of the tab styles, set by the menus every frame.
void ui_set_tab_colors(VEC4 inactive, VEC4 active);

// 1 if the text changed this frame. The text scrolls to keep the caret in the box. A click puts
// the caret at the nearest character boundary; Ctrl+A selects all (the next character or
// deletion replaces it), Ctrl+Backspace deletes the word before the caret. `hint` is drawn in
// grey while the text is empty.
int ui_do_edit_box(const void *id, const UI_RECT *rect, char *buffer, int buffer_size, float font_size,
                   int hidden, const char *hint = nullptr);
int ui_edit_box_caret();   // the caret shared by all edit boxes, for tests and the editor
float ui_do_scrollbar_v(const void *id, const UI_RECT *rect, float current);   // 0..1, never NaN
float ui_do_scrollbar_h(const void *id, const UI_RECT *rect, float current);

// The key capture a key reader asks for: the menus' key binder fills it from the input stream.
struct UI_KEY_CAPTURE {
    bool take_key;   // capture the next key press (not escape)
    bool got_key;
    int key;
};
UI_KEY_CAPTURE *ui_key_capture();
// The key code to store: the newly captured key once one was pressed, else `key`.
int ui_do_key_reader(const void *id, const UI_RECT *rect, int key);

// (1, 1, 1, a): a = 0.5 active, 1.5 hot, else 1.
VEC4 ui_button_color_mul(const void *id);

// Hot, pressed and selected widgets are drawn opaque, so that their text reads on any
// background: hot is near-white with near-black text (about 15:1), pressed and selected are dark
// blue with white text (about 9:1).
enum { UI_LOOK_PLAIN, UI_LOOK_HOT, UI_LOOK_SELECTED };
int ui_widget_look(const void *id, int selected);   // selected and pressed win over hot
VEC4 ui_look_fill(int look, VEC4 plain);            // `plain` for UI_LOOK_PLAIN
VEC4 ui_look_text(int look);                        // white but on the hot fill
VEC4 ui_selected_color();

void ui_draw_menu_button(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra);
// A menu button that shows a non-zero state as selected: one of a row of choices.
void ui_draw_choice_button(const void *id, const char *text, int state, const UI_RECT *rect,
                           const void *extra);
void ui_draw_keyselect_button(const void *id, const char *text, int state, const UI_RECT *rect,
                              const void *extra);
// extra: null, or a pointer to an int with the corner flags (default CORNER_T).
void ui_draw_menu_tab_button(const void *id, const char *text, int state, const UI_RECT *rect,
                             const void *extra);
void ui_draw_settings_tab_button(const void *id, const char *text, int state, const UI_RECT *rect,
                                 const void *extra);
void ui_draw_grid_header(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra);
void ui_draw_list_row(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra);
void ui_draw_checkbox(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra);
void ui_draw_checkbox_number(const void *id, const char *text, int state, const UI_RECT *rect,
                             const void *extra);
