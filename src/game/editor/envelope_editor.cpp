// The envelope editor: channels as curves over time, points to add, drag and delete, and the
// curve type of each segment.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "game/editor/editor.h"

static const char *const curve_letters = "NLSFM";

char envelope_curve_letter(int type) {
    return type >= 0 && type < 5 ? curve_letters[type] : '?';
}

int envelope_next_curve(int type) {
    return ((type + 1) % 5 + 5) % 5;
}

void envelope_move_time(ENVELOPE *env, int index, int delta) {
    if (index <= 0 || index >= env->points.size()) return;   // the first point keeps time 0
    int prev = env->points[index - 1].time;
    bool has_next = index + 1 < env->points.size();
    int next = has_next ? env->points[index + 1].time : INT32_MAX;
    // Neighbours less than 2 ms apart leave no time strictly between them.
    if (has_next && (int64_t)next - prev < 2) return;
    int64_t t = (int64_t)env->points[index].time + delta;
    t = std::max<int64_t>(t, (int64_t)prev + 1);
    if (has_next) t = std::min<int64_t>(t, (int64_t)next - 1);
    env->points[index].time = (int)std::min<int64_t>(t, INT32_MAX);
}

// Fixed point from a float value, saturated.
static int fixed_saturate(double value) {
    double f = value * 1024.0;
    return f != f ? 0 : f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : (int)f;
}

void EDITOR::render_envelope_editor(UI_RECT view) {
    selected_envelope = std::max(0, std::min(selected_envelope, map.envelopes.size() - 1));
    ENVELOPE *env = selected_envelope < map.envelopes.size() ? map.envelopes[selected_envelope] : nullptr;
    if (map.envelopes.size() == 0) selected_envelope = -1;

    UI_RECT toolbar, curve_bar, color_bar = {}, button;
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

    static int color_id, pos_id, prev_id, next_id, name_id, channel_ids[4];
    ui_vsplit_right(&toolbar, 50, &toolbar, &button);
    if (do_button(&color_id, "Color+", 0, &button, editor_draw_button, 0, "Creates a new color envelope")) {
        ENVELOPE *e = map.new_envelope(4);
        e->add_point(0, 1, 1, 1, 1);
        e->add_point(1000, 1, 1, 1, 1);
        selected_envelope = map.envelopes.size() - 1;
        changed();
    }
    ui_vsplit_right(&toolbar, 5, &toolbar, nullptr);
    ui_vsplit_right(&toolbar, 50, &toolbar, &button);
    if (do_button(&pos_id, "Pos.+", 0, &button, editor_draw_button, 0, "Creates a new pos envelope")) {
        ENVELOPE *e = map.new_envelope(3);
        e->add_point(0, 0, 0, 0, 0);
        e->add_point(1000, 0, 0, 0, 0);
        selected_envelope = map.envelopes.size() - 1;
        changed();
    }

    UI_RECT selector, dec, inc;
    ui_vsplit_left(&toolbar, 60, &selector, &toolbar);
    ui_vsplit_left(&selector, 15, &dec, &selector);
    ui_vsplit_right(&selector, 15, &selector, &inc);
    char text[64];
    sys_str_format(text, sizeof(text), "%d/%d", selected_envelope + 1, map.envelopes.size());
    rounded_rect_fill(&selector, VEC4(1, 1, 1, 0.5f), 0, 0);
    UI_RECT label = selector;
    label.y += 1;
    ui_do_label(&label, text, 10, 0, -1);
    if (do_button(&prev_id, "<", 0, &dec, editor_draw_button_l, 0, "Previous Envelope")) selected_envelope--;
    if (do_button(&next_id, ">", 0, &inc, editor_draw_button_r, 0, "Next Envelope")) selected_envelope++;
    if (!env) return;

    static const char *const pos_names[] = {"X", "Y", "R"};
    static const char *const color_names[] = {"R", "G", "B", "A"};
    int channels = env->channel_count();
    const char *const *names = channels == 3 ? pos_names : color_names;
    ui_vsplit_left(&toolbar, 15, nullptr, &toolbar);
    ui_vsplit_left(&toolbar, 35, &label, &toolbar);
    label.y += 1;
    ui_do_label(&label, "Name:", 10, -1, -1);
    ui_vsplit_left(&toolbar, 80, &button, &toolbar);
    char old_name[ENVELOPE_MAX_NAME];
    sys_str_copy(old_name, env->name, sizeof(old_name));
    do_edit_box(&name_id, &button, env->name, sizeof(env->name), 10);
    if (strcmp(old_name, env->name) != 0) changed();
    ui_vsplit_left(&toolbar, 15, nullptr, &toolbar);
    for (int c = 0; c < channels; c++) {
        ui_vsplit_left(&toolbar, 15, &button, &toolbar);
        UI_DRAW_BUTTON style = c == 0              ? editor_draw_button_l
                               : c == channels - 1 ? editor_draw_button_r
                                                   : editor_draw_button_m;
        if (do_button(&channel_ids[c], names[c], (active_channels >> c) & 1, &button, style, 0, nullptr))
            active_channels ^= 1 << c;
    }

    float end_time = std::max(env->end_time(), 1.0f);
    env->find_top_bottom(active_channels);
    float top = std::max(env->top, 1.0f), bottom = std::min(env->bottom, 0.0f);
    if (view.w <= 0 || view.h <= 0) return;   // no area to point into
    float time_scale = end_time / view.w, value_scale = (top - bottom) / view.h;

    static int area_id;
    if (ui_mouse_inside(&view)) ui_set_hot_item(&area_id);
    if (ui_hot_item() == &area_id) {
        tooltip = "Press right mouse button to create a new point";
        if (ui_mouse_button_clicked(1)) {
            int t = trunc_saturate((ui_mouse_x() - view.x) * time_scale * 1000.0f);
            float v[4] = {};
            env->eval(t / 1000.0f, v);
            env->add_point(t, fixed_saturate(v[0]), fixed_saturate(v[1]), fixed_saturate(v[2]),
                           fixed_saturate(v[3]));
            changed();
        }
    }

    static const VEC4 colors[4] = {VEC4(1, 0.2f, 0.2f, 1), VEC4(0.2f, 1, 0.2f, 1), VEC4(0.2f, 0.2f, 1, 1),
                                   VEC4(1, 1, 0.2f, 1)};
    ui_clip_enable(&view);
    gfx_texture_set(-1);
    gfx_lines_begin();
    int samples = (int)(view.w * gfx_screen_width() / ui_screen()->w);
    for (int c = 0; c < channels; c++) {
        float k = (active_channels >> c) & 1 ? 1.0f : 0.5f;
        gfx_quads_setcolor(colors[c].r * k, colors[c].g * k, colors[c].b * k, 1);
        float v[4] = {};
        env->eval(0.000001f, v);
        float px = view.x, py = view.y + view.h - (v[c] - bottom) / (top - bottom) * view.h;
        for (int i = 1; i <= samples; i++) {
            float a = i / (float)samples;
            env->eval(a * end_time, v);
            float x = view.x + a * view.w, y = view.y + view.h - (v[c] - bottom) / (top - bottom) * view.h;
            gfx_lines_draw(px, py, x, y);
            px = x;
            py = y;
        }
    }
    gfx_lines_end();
    ui_clip_disable();

    static int curve_ids[4096];
    for (int i = 0; i + 1 < env->points.size() && i < 4096; i++) {
        float t0 = env->points[i].time / 1000.0f / end_time,
              t1 = env->points[i + 1].time / 1000.0f / end_time;
        UI_RECT v = {curve_bar.x + (t0 + t1) / 2 * curve_bar.w - curve_bar.h / 2, curve_bar.y, curve_bar.h,
                     curve_bar.h};
        char letter[2] = {envelope_curve_letter(env->points[i].curvetype), 0};
        if (do_button(&curve_ids[i], letter, 0, &v, editor_draw_button, 0, "Switch curve type")) {
            env->points[i].curvetype = envelope_next_curve(env->points[i].curvetype);
            changed();
        }
    }

    if (color) {
        gfx_texture_set(-1);
        gfx_quads_begin();
        for (int i = 0; i + 1 < env->points.size(); i++) {
            const ENVPOINT &a = env->points[i], &b = env->points[i + 1];
            float x0 = color_bar.x + a.time / 1000.0f / end_time * color_bar.w;
            float x1 = color_bar.x + b.time / 1000.0f / end_time * color_bar.w;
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

    // Point handles; a point to delete is removed after the loop, which walks the points.
    int delete_index = -1;
    float shown_time = 0, shown_value = 0;
    gfx_texture_set(-1);
    gfx_quads_begin();
    for (int c = 0; c < channels; c++) {
        if (!((active_channels >> c) & 1)) continue;
        for (int i = 0; i < env->points.size(); i++) {
            ENVPOINT &p = env->points[i];
            const void *id = &p.values[c];
            float x = view.x + p.time / 1000.0f / end_time * view.w;
            float y = view.y + view.h - (fixed_to_float(p.values[c]) - bottom) / (top - bottom) * view.h;
            UI_RECT handle = {x - 2, y - 2, 4, 4};
            if (ui_mouse_inside(&handle)) ui_set_hot_item(id);
            VEC4 col = colors[c];
            if (ui_active_item() == id) {
                if (ui_mouse_button(0)) {
                    p.values[c] =
                        fixed_saturate(fixed_to_float(p.values[c]) - (double)mouse_delta_y * value_scale);
                    if (inp_key_pressed(KEY_LSHIFT) || inp_key_pressed(KEY_RSHIFT))
                        envelope_move_time(env, i, trunc_saturate(mouse_delta_x * time_scale * 1000.0f));
                    changed();
                } else {
                    ui_set_active_item(nullptr);
                }
                col = VEC4(1, 1, 1, 1);
            } else if (ui_hot_item() == id) {
                if (ui_mouse_button(0)) ui_set_active_item(id);
                if (ui_mouse_button_clicked(1)) delete_index = i;
                tooltip = "Left mouse to drag. Hold shift to alter time point aswell. Right click to delete.";
                col = VEC4(1, 1, 1, 1);
            }
            if (ui_active_item() == id || ui_hot_item() == id) {
                shown_time = p.time / 1000.0f;
                shown_value = fixed_to_float(p.values[c]);
            }
            gfx_quads_setcolor(col.r, col.g, col.b, col.a);
            gfx_quads_draw_topleft(handle.x, handle.y, handle.w, handle.h);
        }
    }
    gfx_quads_end();
    if (delete_index >= 0) {
        env->points.remove_index(delete_index);
        changed();
    }

    sys_str_format(text, sizeof(text), "%.3f %.3f", shown_time, shown_value);
    label = toolbar;
    label.y += 1;
    ui_do_label(&label, text, 10, 0, -1);
}
