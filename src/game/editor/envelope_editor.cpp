// The envelope editor: channels as curves over time, points to add, drag and delete, and the
// curve type of each segment.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "game/editor/editor.h"

// The position of a letter is the curve type it stands for, 0 to 4. Both functions below carry the
// length 5 as a literal, so a letter added here has to be matched there.
static const char *const curve_letters = "NLSFM";

// A type outside 0 to 4, such as one read from a map, shows as '?' instead of indexing past the
// string.
char envelope_curve_letter(int type) { return type >= 0 && type < 5 ? curve_letters[type] : '?'; }

// The second modulo brings negative types back into range, because % keeps the sign in C++. Type 4
// wraps to 0, and -3 gives -2 % 5 + 5 = 3.
int envelope_next_curve(int type) { return ((type + 1) % 5 + 5) % 5; }

// Shifts one point by `delta` milliseconds but stops 1 ms short of its neighbours. The points
// therefore stay sorted by time and the caller's index stays valid during a drag. Between
// neighbours at 100 and 200, a large positive delta ends at 199 and a large negative one at 101.
void envelope_move_time(ENVELOPE *env, int index, int delta) {
    if (index <= 0 || index >= env->points.size())
        return;   // the first point keeps time 0
    int prev = env->points[index - 1].time;
    bool has_next = index + 1 < env->points.size();
    int next = has_next ? env->points[index + 1].time : INT32_MAX;
    // Neighbours less than 2 ms apart leave no time strictly between them.
    if (has_next && (int64_t)next - prev < 2)
        return;
    // The sum is made in 64 bits because a saturated delta added to a late time would overflow an
    // int.
    int64_t t = (int64_t)env->points[index].time + delta;
    t = std::max<int64_t>(t, (int64_t)prev + 1);
    if (has_next)
        t = std::min<int64_t>(t, (int64_t)next - 1);
    // The last point has no right neighbour, so the int range is its upper limit.
    env->points[index].time = (int)std::min<int64_t>(t, INT32_MAX);
}

// Two equal points one second apart give a flat curve that already has a segment to edit. Four
// values are passed whatever the channel count.
ENVELOPE *envelope_new_default(EDITOR_MAP *map, int channels) {
    ENVELOPE *env = map->new_envelope(channels);
    // A colour starts opaque white (values are 1/1024ths), a position at rest.
    int v = channels == 4 ? 1024 : 0;
    env->add_point(0, v, v, v, v);
    env->add_point(1000, v, v, v, v);
    return env;
}

// Fixed point from a float value, saturated.
static int fixed_saturate(double value) {
    // Values are stored in 1/1024ths, so 1.5 becomes 1536, with the rest cut towards zero. NaN
    // becomes 0, and both limits are tested before the cast, since casting an out-of-range double
    // to int is undefined.
    double f = value * 1024.0;
    return f != f ? 0 : f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : (int)f;
}

// The toolbar: new envelopes, the selector, and for `env` its name and channel toggles; the
// rest of the toolbar is left for the status text.
static void envelope_toolbar(EDITOR *e, ENVELOPE *env, UI_RECT *toolbar) {
    // These are static for their addresses, which identify the widgets from frame to frame. The
    // numbers in them are not used.
    static int color_id, pos_id, prev_id, next_id, name_id, channel_ids[4];
    UI_RECT button;
    // Buttons are cut off the right end first, and `toolbar` shrinks with each cut. What remains
    // at the end goes back to the caller through the pointer.
    ui_vsplit_right(toolbar, 50, toolbar, &button);
    if (e->do_button(&color_id, "Color+", 0, &button, editor_draw_button, 0,
                     "Creates a new color envelope")) {
        envelope_new_default(&e->map, 4);
        // `env` was looked up before this click, so the name and channel toggles below still
        // belong to the previous envelope until the next frame.
        e->selected_envelope = e->map.envelopes.size() - 1;
        e->changed();
    }
    ui_vsplit_right(toolbar, 5, toolbar, nullptr);
    ui_vsplit_right(toolbar, 50, toolbar, &button);
    if (e->do_button(&pos_id, "Pos.+", 0, &button, editor_draw_button, 0, "Creates a new pos envelope")) {
        envelope_new_default(&e->map, 3);
        e->selected_envelope = e->map.envelopes.size() - 1;
        e->changed();
    }

    UI_RECT selector, dec, inc;
    ui_vsplit_left(toolbar, 60, &selector, toolbar);
    ui_vsplit_left(&selector, 15, &dec, &selector);
    ui_vsplit_right(&selector, 15, &selector, &inc);
    char text[64];
    // The index is shown counting from one. Without envelopes the selection is -1, which prints as
    // 0/0.
    sys_str_format(text, sizeof(text), "%d/%d", e->selected_envelope + 1, e->map.envelopes.size());
    rounded_rect_fill(&selector, VEC4(1, 1, 1, 0.5f), 0, 0);
    UI_RECT label = selector;
    label.y += 1;
    ui_do_label(&label, text, 10, 0, -1);
    // Neither arrow checks the ends of the list. render_envelope_editor clamps the selection when
    // it next runs, before using it as an index.
    if (e->do_button(&prev_id, "<", 0, &dec, editor_draw_button_l, 0, "Previous Envelope"))
        e->selected_envelope--;
    if (e->do_button(&next_id, ">", 0, &inc, editor_draw_button_r, 0, "Next Envelope"))
        e->selected_envelope++;
    // Creating and selecting have to work without an envelope, so the return comes after them.
    if (!env)
        return;

    static const char *const pos_names[] = {"X", "Y", "R"};
    static const char *const color_names[] = {"R", "G", "B", "A"};
    int channels = env->channel_count();
    const char *const *names = channels == 3 ? pos_names : color_names;
    ui_vsplit_left(toolbar, 15, nullptr, toolbar);
    ui_vsplit_left(toolbar, 35, &label, toolbar);
    label.y += 1;
    ui_do_label(&label, "Name:", 10, -1, -1);
    ui_vsplit_left(toolbar, 80, &button, toolbar);
    char old_name[ENVELOPE_MAX_NAME];
    // The edit box writes straight into env->name, so a copy taken beforehand is what shows
    // whether the text changed.
    sys_str_copy(old_name, env->name, sizeof(old_name));
    e->do_edit_box(&name_id, &button, env->name, sizeof(env->name), 10);
    if (strcmp(old_name, env->name) != 0)
        e->changed();
    ui_vsplit_left(toolbar, 15, nullptr, toolbar);
    for (int c = 0; c < channels; c++) {
        ui_vsplit_left(toolbar, 15, &button, toolbar);
        UI_DRAW_BUTTON style = c == 0              ? editor_draw_button_l
                               : c == channels - 1 ? editor_draw_button_r
                                                   : editor_draw_button_m;
        // Bit c of active_channels stands for channel c: with mask 5, clicking channel 1 gives 7.
        // This is a view setting and not map data, so changed() is not called.
        if (e->do_button(&channel_ids[c], names[c], (e->active_channels >> c) & 1, &button, style, 0,
                         nullptr))
            e->active_channels ^= 1 << c;
    }
}

// Indexed by channel and used for both the curves and their handles, so the two match.
static const VEC4 channel_colors[4] = {VEC4(1, 0.2f, 0.2f, 1), VEC4(0.2f, 1, 0.2f, 1), VEC4(0.2f, 0.2f, 1, 1),
                                       VEC4(1, 1, 0.2f, 1)};

// How an envelope is laid over the curve area.
struct ENVELOPE_SCALE {
    // Times are in seconds and values are unscaled floats. time_scale is seconds per unit of view
    // width and value_scale is value per unit of view height; both turn mouse movement into edits.
    float end_time, top, bottom, time_scale, value_scale;
};

static void draw_curves(EDITOR *e, const ENVELOPE *env, const UI_RECT &view, const ENVELOPE_SCALE &s) {
    // The vertical range is taken from the active channels, so the curve of an inactive one can
    // leave the area and must be cut off.
    ui_clip_enable(&view);
    gfx_texture_set(-1);
    gfx_lines_begin();
    // Converts the width from UI units to screen pixels, for about one sample per pixel. A view of
    // 300 units on a 600 unit screen 1200 pixels wide takes 600 samples.
    int samples = (int)(view.w * gfx_screen_width() / ui_screen()->w);
    for (int c = 0; c < env->channel_count(); c++) {
        // Inactive channels stay visible at half brightness.
        float k = (e->active_channels >> c) & 1 ? 1.0f : 0.5f;
        gfx_quads_setcolor(channel_colors[c].r * k, channel_colors[c].g * k, channel_colors[c].b * k, 1);
        float v[4] = {};
        env->eval(0.000001f, v);
        // Screen y grows downwards, so the fraction is subtracted from the lower edge: `bottom`
        // lands on view.y + view.h and `top` on view.y.
        float px = view.x, py = view.y + view.h - (v[c] - s.bottom) / (s.top - s.bottom) * view.h;
        for (int i = 1; i <= samples; i++) {
            float a = i / (float)samples;
            env->eval(a * s.end_time, v);
            float x = view.x + a * view.w,
                  y = view.y + view.h - (v[c] - s.bottom) / (s.top - s.bottom) * view.h;
            gfx_lines_draw(px, py, x, y);
            px = x;
            py = y;
        }
    }
    gfx_lines_end();
    ui_clip_disable();
}

// A segment's curve type is stored in its left point, so the last point gets no button. An
// envelope with fewer than two points shows none.
static void do_curve_types(EDITOR *e, ENVELOPE *env, const UI_RECT &curve_bar, float end_time) {
    // The array provides a lasting id per segment. Its size is repeated in the loop condition, and
    // segments beyond it get no button.
    static int curve_ids[4096];
    for (int i = 0; i + 1 < env->points.size() && i < 4096; i++) {
        float t0 = env->points[i].time / 1000.0f / end_time,
              t1 = env->points[i + 1].time / 1000.0f / end_time;
        // A square button centred on the middle of the segment. Points at 0 and 1000 ms with an
        // end time of 2 s give fractions 0 and 0.5, so the centre is at a quarter of the bar.
        UI_RECT v = {curve_bar.x + (t0 + t1) / 2 * curve_bar.w - curve_bar.h / 2, curve_bar.y, curve_bar.h,
                     curve_bar.h};
        char letter[2] = {envelope_curve_letter(env->points[i].curvetype), 0};
        if (e->do_button(&curve_ids[i], letter, 0, &v, editor_draw_button, 0, "Switch curve type")) {
            env->points[i].curvetype = envelope_next_curve(env->points[i].curvetype);
            e->changed();
        }
    }
}

static void draw_color_bar(const ENVELOPE *env, const UI_RECT &color_bar, float end_time) {
    gfx_texture_set(-1);
    gfx_quads_begin();
    // Draws one quad per segment and leaves the blend between the two colours to the vertex
    // colours, so the curve type has no influence on the bar.
    for (int i = 0; i + 1 < env->points.size(); i++) {
        const ENVPOINT &a = env->points[i], &b = env->points[i + 1];
        float x0 = color_bar.x + a.time / 1000.0f / end_time * color_bar.w;
        float x1 = color_bar.x + b.time / 1000.0f / end_time * color_bar.w;
        // Corners 0 and 3 form the left edge and take the colour of `a`; corners 1 and 2 form the
        // right edge and take that of `b`.
        gfx_quads_setcolorvertex(0, fixed_to_float(a.values[0]), fixed_to_float(a.values[1]),
                                 fixed_to_float(a.values[2]), fixed_to_float(a.values[3]));
        gfx_quads_setcolorvertex(1, fixed_to_float(b.values[0]), fixed_to_float(b.values[1]),
                                 fixed_to_float(b.values[2]), fixed_to_float(b.values[3]));
        gfx_quads_setcolorvertex(2, fixed_to_float(b.values[0]), fixed_to_float(b.values[1]),
                                 fixed_to_float(b.values[2]), fixed_to_float(b.values[3]));
        gfx_quads_setcolorvertex(3, fixed_to_float(a.values[0]), fixed_to_float(a.values[1]),
                                 fixed_to_float(a.values[2]), fixed_to_float(a.values[3]));
        gfx_quads_draw_topleft(x0, color_bar.y, x1 - x0, color_bar.h);
    }
    gfx_quads_end();
}

// Point handles: drag, shift-drag in time, right click to delete. Returns the time and value
// of the point under the mouse or being dragged (0, 0 without one).
static void do_point_handles(EDITOR *e, ENVELOPE *env, const UI_RECT &view, const ENVELOPE_SCALE &s,
                             float *shown_time, float *shown_value) {
    // A point to delete is removed after the loop, which walks the points.
    int delete_index = -1;
    *shown_time = 0;
    *shown_value = 0;
    gfx_texture_set(-1);
    gfx_quads_begin();
    for (int c = 0; c < env->channel_count(); c++) {
        // Hidden channels get no handles, so their values cannot be grabbed by accident where
        // curves overlap.
        if (!((e->active_channels >> c) & 1))
            continue;
        for (int i = 0; i < env->points.size(); i++) {
            ENVPOINT &p = env->points[i];
            // The address of the stored value serves as the id, which keeps the channels of one
            // point apart.
            const void *id = &p.values[c];
            float x = view.x + p.time / 1000.0f / s.end_time * view.w;
            float y =
                view.y + view.h - (fixed_to_float(p.values[c]) - s.bottom) / (s.top - s.bottom) * view.h;
            // The box is placed before the drag below is applied, so a dragged handle is drawn
            // where it was at the start of the frame.
            UI_RECT handle = {x - 2, y - 2, 4, 4};
            if (ui_mouse_inside(&handle))
                ui_set_hot_item(id);
            VEC4 col = channel_colors[c];
            // The active test comes before the hot one, so a drag goes on when the mouse slips off
            // the small handle.
            if (ui_active_item() == id) {
                if (ui_mouse_button(0)) {
                    // Subtracted because moving the mouse up gives a negative delta and has to
                    // raise the value. At a value_scale of 0.125, a delta of -4 adds 0.5, which is
                    // 512 in fixed point.
                    p.values[c] = fixed_saturate(fixed_to_float(p.values[c]) -
                                                 (double)e->mouse_delta_y * s.value_scale);
                    // Seconds times 1000 gives the milliseconds envelope_move_time expects: 4
                    // units at a time_scale of 0.125 move the point by 500 ms. The value follows
                    // the mouse as well while shift is held.
                    if (editor_shift_held())
                        envelope_move_time(env, i, trunc_saturate(e->mouse_delta_x * s.time_scale * 1000.0f));
                    e->changed();
                } else {
                    ui_set_active_item(nullptr);
                }
                col = VEC4(1, 1, 1, 1);
            } else if (ui_hot_item() == id) {
                if (ui_mouse_button(0))
                    ui_set_active_item(id);
                // A point holds the values of every channel, so deleting it through one handle
                // removes it from the other curves too.
                if (ui_mouse_button_clicked(1))
                    delete_index = i;
                e->tooltip =
                    "Left mouse to drag. Hold shift to alter time point aswell. Right click to delete.";
                col = VEC4(1, 1, 1, 1);
            }
            // The ids are asked for again, since the branches above may just have changed which
            // item is active.
            if (ui_active_item() == id || ui_hot_item() == id) {
                *shown_time = p.time / 1000.0f;
                *shown_value = fixed_to_float(p.values[c]);
            }
            gfx_quads_setcolor(col.r, col.g, col.b, col.a);
            gfx_quads_draw_topleft(handle.x, handle.y, handle.w, handle.h);
        }
    }
    gfx_quads_end();
    if (delete_index >= 0) {
        env->points.remove_index(delete_index);
        e->changed();
    }
}

// Runs once per frame as both drawing and input. The toolbar comes first because it works without
// an envelope; the scale is then computed once and shared by the mouse area, curves, buttons and
// handles, so that they agree on positions.
void EDITOR::render_envelope_editor(UI_RECT view) {
    // With 3 envelopes a selection of 5 becomes 2. With none, min gives -1 and max gives 0, which
    // fails the size test below and leaves `env` null.
    selected_envelope = std::max(0, std::min(selected_envelope, map.envelopes.size() - 1));
    ENVELOPE *env = selected_envelope < map.envelopes.size() ? map.envelopes[selected_envelope] : nullptr;
    if (map.envelopes.size() == 0)
        selected_envelope = -1;

    UI_RECT toolbar, curve_bar, color_bar = {};
    ui_hsplit_top(&view, 15, &toolbar, &view);
    ui_hsplit_top(&view, 15, &curve_bar, &view);
    ui_margin(&toolbar, 2, &toolbar);
    ui_margin(&curve_bar, 2, &curve_bar);
    bool color = env && env->channel_count() == 4;
    if (color) {
        ui_hsplit_top(&view, 20, &color_bar, &view);
        ui_margin(&color_bar, 2, &color_bar);
        render_background(&color_bar, tex_checker, 16, 1);
    }
    render_background(&view, tex_checker, 32, 0.1f);
    envelope_toolbar(this, env, &toolbar);
    if (!env)
        return;

    ENVELOPE_SCALE s;
    // At least one second, since times are divided by this and a single point at time 0 would make
    // it zero.
    s.end_time = std::max(env->end_time(), 1.0f);
    // This has to run before env->top and env->bottom are read.
    env->find_top_bottom(active_channels);
    // The range 0 to 1 stays in view, so top - bottom is at least 1 and can be a divisor even for
    // a flat curve.
    s.top = std::max(env->top, 1.0f);
    s.bottom = std::min(env->bottom, 0.0f);
    if (view.w <= 0 || view.h <= 0)
        return;   // no area to point into
    s.time_scale = s.end_time / view.w;
    s.value_scale = (s.top - s.bottom) / view.h;

    static int area_id;
    // The area is offered to the mouse before the handles that lie on top of it.
    if (ui_mouse_inside(&view))
        ui_set_hot_item(&area_id);
    if (ui_hot_item() == &area_id) {
        tooltip = "Press right mouse button to create a new point";
        if (ui_mouse_button_clicked(1)) {
            // With 2 s across 400 units, a click 100 units from the left edge gives 500 ms.
            int t = trunc_saturate((ui_mouse_x() - view.x) * s.time_scale * 1000.0f);
            float v[4] = {};
            // The new point takes the curve's own values at that time, so the height of the click
            // does not matter.
            env->eval(t / 1000.0f, v);
            env->add_point(t, fixed_saturate(v[0]), fixed_saturate(v[1]), fixed_saturate(v[2]),
                           fixed_saturate(v[3]));
            changed();
        }
    }

    // The curves go first and the handles last, so the handles are drawn on top. A point added
    // above already appears in this frame.
    draw_curves(this, env, view, s);
    do_curve_types(this, env, curve_bar, s.end_time);
    if (color)
        draw_color_bar(env, color_bar, s.end_time);
    float shown_time, shown_value;
    do_point_handles(this, env, view, s, &shown_time, &shown_value);

    char text[64];
    sys_str_format(text, sizeof(text), "%.3f %.3f", shown_time, shown_value);
    // envelope_toolbar has cut its widgets off `toolbar`, so this is the free space between them.
    UI_RECT label = toolbar;
    label.y += 1;
    ui_do_label(&label, text, 10, 0, -1);
}
