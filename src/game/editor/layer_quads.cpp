// Quad layers in the editor: brushes, rotation, drawing with envelopes, and the quad handles.
#include <cmath>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "game/editor/editor.h"

// World units to fixed point, in double and saturated: far-away quads must not overflow.
static int fixed_from_double(double value) {
    // 1.5 becomes 1536; fractions of 1/1024 are cut towards zero. The limits are tested before the
    // cast, because casting an out-of-range double to int is undefined.
    double f = value * 1024.0;
    // NaN is the one value that does not equal itself.
    if (!(f == f))
        return 0;
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    return (int)f;
}

// `a` is fixed point but `world` is in world units: 2048 plus 1.5 gives 3584.
static int fixed_add(int a, double world) { return fixed_from_double(a / 1024.0 + world); }

void LAYER_QUADS::brush_selecting(const UI_RECT &rect) {
    gfx_texture_set(-1);
    gfx_lines_begin();
    float x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.w, y1 = rect.y + rect.h;
    gfx_lines_draw(x0, y0, x1, y0);
    gfx_lines_draw(x1, y0, x1, y1);
    gfx_lines_draw(x1, y1, x0, y1);
    gfx_lines_draw(x0, y1, x0, y0);
    gfx_lines_end();
}

// The pivot, points[4], alone decides whether a quad belongs to a rectangle; its corners may lie
// outside. The comparisons are strict, so a pivot on the edge does not count and an empty
// rectangle contains nothing.
static bool pivot_inside(const QUAD &q, const UI_RECT &rect) {
    float px = fixed_to_float(q.points[4].x), py = fixed_to_float(q.points[4].y);
    return px > rect.x && px < rect.x + rect.w && py > rect.y && py < rect.y + rect.h;
}

// The new layer joins the brush before the search, so the brush has it even when no quad is found
// and the result is 0.
int LAYER_QUADS::brush_grab(LAYERGROUP *brush, const UI_RECT &rect) {
    LAYER_QUADS *grabbed = new LAYER_QUADS;
    grabbed->image = image;
    brush->add_layer(grabbed);
    for (int i = 0; i < quads.size(); i++) {
        const QUAD &q = quads[i];
        if (pivot_inside(q, rect)) {
            QUAD copy = q;
            for (int p = 0; p < 5; p++) {
                // Positions become relative to the corner of the rectangle, so that brush_place
                // can add the target position. A pivot at 110 in a rectangle starting at 100 is
                // stored as 10.
                copy.points[p].x = fixed_add(copy.points[p].x, -rect.x);
                copy.points[p].y = fixed_add(copy.points[p].y, -rect.y);
            }
            grabbed->quads.add(copy);
            if (config.debug)
                sys_log("editor", "grabbed a quad");
        }
    }
    return grabbed->quads.size() > 0;
}

int LAYER_QUADS::remove_in(const UI_RECT &rect) {
    if (locked)
        return 0;
    int removed = 0;
    // Walks backwards because a removal shifts the later quads down, and those have been checked
    // already.
    for (int i = quads.size() - 1; i >= 0; i--)
        if (pivot_inside(quads[i], rect)) {
            quads.remove_index(i);
            removed++;
        }
    return removed;
}

// The inverse of the shift in brush_grab. Quads are added to those present, and a locked layer or
// a brush layer of another type is ignored.
void LAYER_QUADS::brush_place(LAYER *brush_layer, float x, float y) {
    if (locked || brush_layer->type != LAYERTYPE_QUADS)
        return;
    // The type test above is what makes this cast valid.
    const LAYER_QUADS *b = (const LAYER_QUADS *)brush_layer;
    for (int i = 0; i < b->quads.size(); i++) {
        // Works on a copy, so the brush keeps its relative positions and can be placed again.
        QUAD q = b->quads[i];
        for (int p = 0; p < 5; p++) {
            q.points[p].x = fixed_add(q.points[p].x, x);
            q.points[p].y = fixed_add(q.points[p].y, y);
        }
        quads.add(q);
    }
}

// Turns the quads as one group around the middle of the size from get_size, by `amount` in
// radians. Around a centre of (50, 50), a quarter turn takes (100, 50) to (50, 100). Pivots turn
// along with the corners; texture coordinates stay.
void LAYER_QUADS::brush_rotate(float amount) {
    float w, h;
    get_size(&w, &h);
    double cx = w / 2.0, cy = h / 2.0, c = cos(amount), s = sin(amount);
    for (int i = 0; i < quads.size(); i++)
        for (int p = 0; p < 5; p++) {
            MAP_POINT &pt = quads[i].points[p];
            double dx = pt.x / 1024.0 - cx, dy = pt.y / 1024.0 - cy;
            pt.x = fixed_from_double(c * dx - s * dy + cx);
            pt.y = fixed_from_double(s * dx + c * dy + cy);
        }
}

// Callback for quad_layer_draw, which hands back the editor as `user`. An index outside the list,
// such as a negative one, yields four zeros.
static void eval_envelope(float time_offset, int env, float result[4], void *user) {
    EDITOR *editor = (EDITOR *)user;
    result[0] = result[1] = result[2] = result[3] = 0;
    if (env < 0 || env >= editor->map.envelopes.size())
        return;
    // The offset is added before scaling, so it speeds up along with the animation: time 2, offset
    // 0.5 and speed 2 give 5.
    float t = (editor->animate_time + time_offset) * editor->animate_speed;
    editor->map.envelopes[env]->eval(t, result);
}

void LAYER_QUADS::render(EDITOR *editor) {
    // An image index outside the list draws the quads untextured.
    gfx_texture_set(image >= 0 && image < editor->map.images.size() ? editor->map.images[image]->texture
                                                                    : -1);
    gfx_blend_normal();
    quad_layer_draw(quads.data(), quads.size(), eval_envelope, editor, QUADRENDER_FAINT | QUADRENDER_NORMAL);
}

int LAYER_QUADS::render_properties(EDITOR *editor, UI_RECT *toolbox) {
    PROPERTY props[] = {
        {"Image", image, PROPTYPE_IMAGE, -1, 0},
        {nullptr, 0, 0, 0, 0},
    };
    static int ids[1];
    int value;
    // The result is compared with 0, the index of the one property in the list.
    if (editor->do_properties(toolbox, props, ids, &value) == 0) {
        int count = editor->map.images.size();
        // Stepping past the last image wraps around: value 5 with 3 images gives 2. Negative
        // values mean no image, and the count is tested first because a modulo by zero is
        // undefined.
        image = value < 0 || count == 0 ? -1 : value % count;
        editor->changed();
    }
    return 0;
}

// ---- handles ----

enum {
    // do_quad starts the operations from QOP_MOVE_ALL to QOP_CONTEXT and do_quad_point the last
    // three. Both keep theirs in the shared quad_op, so a value from one must stay meaningless to
    // the other.
    QOP_NONE,
    QOP_MOVE_ALL,
    QOP_MOVE_PIVOT,
    QOP_ROTATE,
    QOP_CONTEXT,
    QOP_MOVE_POINTS,
    QOP_MOVE_UV,
    QOP_POINT_CONTEXT
};

static bool shift_held() { return inp_key_pressed(KEY_LSHIFT) || inp_key_pressed(KEY_RSHIFT); }

static bool ctrl_held() { return inp_key_pressed(KEY_LCTRL) || inp_key_pressed(KEY_RCTRL); }

static void draw_handle(float x, float y, float size, VEC4 color) {
    gfx_quads_setcolor(color.r, color.g, color.b, color.a);
    gfx_quads_draw(x, y, size, size);
}

// Handles the pivot of one quad for one frame. A press on the hot handle makes it active and fixes
// quad_op; later frames apply that operation until the button is released.
void EDITOR::do_quad(QUAD *q, int index) {
    const void *id = &q->points[4];
    float wx = ui_mouse_world_x(), wy = ui_mouse_world_y();
    float px = fixed_to_float(q->points[4].x), py = fixed_to_float(q->points[4].y);
    // Dividing by the zoom keeps the grab distance the same on screen. The limit 100 is 10
    // squared: at zoom 2, a mouse 16 world units away counts as 8 and still hits.
    float dx = (px - wx) / world_zoom, dy = (py - wy) / world_zoom;
    if (dx * dx + dy * dy < 100)
        ui_set_hot_item(id);
    bool selected = selected_quad == index && get_selected_layer_type(LAYERTYPE_QUADS);
    // Drawn first and larger, so it remains as a black rim around the normal handle.
    if (selected)
        draw_handle(px, py, 7 * world_zoom, VEC4(0, 0, 0, 1));

    if (ui_active_item() == id) {
        // Movement since the previous frame, measured from the position stored at the press or at
        // the end of the last active frame.
        double mx = wx - quad_last_wx, my = wy - quad_last_wy;
        if (quad_op == QOP_MOVE_PIVOT) {
            q->points[4].x = fixed_add(q->points[4].x, mx);
            q->points[4].y = fixed_add(q->points[4].y, my);
            changed();
        } else if (quad_op == QOP_MOVE_ALL) {
            for (int p = 0; p < 5; p++) {
                q->points[p].x = fixed_add(q->points[p].x, mx);
                q->points[p].y = fixed_add(q->points[p].y, my);
            }
            changed();
        } else if (quad_op == QOP_ROTATE) {
            // Rotates the corners saved at the press by the total angle, instead of turning the
            // current ones a little further, so rounding does not build up over a drag.
            double c = cos(quad_rotate_angle), s = sin(quad_rotate_angle);
            double cx = q->points[4].x / 1024.0, cy = q->points[4].y / 1024.0;
            // Four corners only, as the pivot is the centre and stays put.
            for (int p = 0; p < 4; p++) {
                double rx = quad_rotate_points[p].x / 1024.0 - cx, ry = quad_rotate_points[p].y / 1024.0 - cy;
                q->points[p].x = fixed_from_double(c * rx - s * ry + cx);
                q->points[p].y = fixed_from_double(s * rx + c * ry + cy);
            }
            // Added after use, so the first frame turns by 0. A mouse movement of 100 adds 0.2
            // radians.
            quad_rotate_angle += mouse_delta_x * 0.002f;
            changed();
        }
        quad_last_wx = wx;
        quad_last_wy = wy;
        if (quad_op == QOP_CONTEXT) {
            // The popup opens on release, and the handle is given up at once so that it does not
            // reopen.
            if (!ui_mouse_button(1)) {
                invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 150, popup_quad);
                ui_set_active_item(nullptr);
            }
        } else if (!ui_mouse_button(0)) {
            lock_mouse = false;
            quad_op = QOP_NONE;
            ui_set_active_item(nullptr);
        }
    } else if (ui_hot_item() == id) {
        context_item = id;
        tooltip = "Left mouse button to move. Hold shift to move pivot. Hold ctrl to rotate";
        if (ui_mouse_button(0)) {
            // The keys are read at the press, so letting go of them later does not change the
            // operation. Shift wins over ctrl.
            if (shift_held())
                quad_op = QOP_MOVE_PIVOT;
            else if (ctrl_held()) {
                lock_mouse = true;
                quad_op = QOP_ROTATE;
                quad_rotate_angle = 0;
                for (int p = 0; p < 4; p++)
                    quad_rotate_points[p] = q->points[p];
            } else
                quad_op = QOP_MOVE_ALL;
            ui_set_active_item(id);
            selected_quad = index;
            quad_last_wx = wx;
            quad_last_wy = wy;
        }
        if (ui_mouse_button(1)) {
            selected_quad = index;
            quad_op = QOP_CONTEXT;
            ui_set_active_item(id);
        }
    }
    bool lit = ui_hot_item() == id || ui_active_item() == id;
    draw_handle(px, py, 5 * world_zoom, lit ? VEC4(1, 1, 1, 1) : VEC4(0, 1, 0, 1));
}

// Works like do_quad for one corner, but edits the whole set in selected_points, where bit p
// stands for corner p.
void EDITOR::do_quad_point(QUAD *q, int index, int corner) {
    const void *id = &q->points[corner];
    float wx = ui_mouse_world_x(), wy = ui_mouse_world_y();
    float px = fixed_to_float(q->points[corner].x), py = fixed_to_float(q->points[corner].y);
    float dx = (px - wx) / world_zoom, dy = (py - wy) / world_zoom;
    if (dx * dx + dy * dy < 100)
        ui_set_hot_item(id);
    bool selected = selected_quad == index && (selected_points & (1 << corner));
    if (selected)
        draw_handle(px, py, 7 * world_zoom, VEC4(0, 0, 0, 1));

    if (ui_active_item() == id) {
        // Until the mouse covers more than about 0.7 world units in one frame, the press counts as
        // a click. Once set, the flag holds until the next press.
        if (mouse_delta_wx * mouse_delta_wx + mouse_delta_wy * mouse_delta_wy > 0.5f)
            quad_moved = true;
        if (quad_moved && (quad_op == QOP_MOVE_POINTS || quad_op == QOP_MOVE_UV)) {
            for (int p = 0; p < 4; p++) {
                if (!(selected_points & (1 << p)))
                    continue;
                if (quad_op == QOP_MOVE_POINTS) {
                    q->points[p].x = fixed_add(q->points[p].x, mouse_delta_wx);
                    q->points[p].y = fixed_add(q->points[p].y, mouse_delta_wy);
                } else {
                    // A texture coordinate spans far less than the world, hence the factor: 500
                    // world units move it by 0.5, or 512 in fixed point.
                    q->texcoords[p].x = fixed_add(q->texcoords[p].x, mouse_delta_wx * 0.001);
                    q->texcoords[p].y = fixed_add(q->texcoords[p].y, mouse_delta_wy * 0.001);
                }
            }
            changed();
        }
        if (quad_op == QOP_POINT_CONTEXT) {
            if (!ui_mouse_button(1)) {
                invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 150, popup_point);
                ui_set_active_item(nullptr);
            }
        } else if (!ui_mouse_button(0)) {
            // A click without movement changes the selection: shift toggles this corner, otherwise
            // it becomes the sole one.
            if (!quad_moved) {
                if (shift_held())
                    selected_points ^= 1 << corner;
                else
                    selected_points = 1 << corner;
            }
            lock_mouse = false;
            quad_op = QOP_NONE;
            ui_set_active_item(nullptr);
        }
    } else if (ui_hot_item() == id) {
        context_item = id;
        tooltip = "Left mouse button to move. Hold shift to move the texture.";
        if (ui_mouse_button(0)) {
            ui_set_active_item(id);
            quad_moved = false;
            if (shift_held()) {
                quad_op = QOP_MOVE_UV;
                lock_mouse = true;
            } else {
                quad_op = QOP_MOVE_POINTS;
            }
            // An unselected corner is selected at the press, so that a drag can start right away.
            // Setting quad_moved keeps the release from toggling it off again.
            if (!(selected_points & (1 << corner)) || selected_quad != index) {
                // The mask does not say which quad it belongs to, so other corners are kept only
                // on the same quad. Mask 1 with shift on corner 2 gives 5.
                selected_points =
                    shift_held() && selected_quad == index ? selected_points | 1 << corner : 1 << corner;
                quad_moved = true;
            }
            // Assigned after the comparisons above, which need the previous selection.
            selected_quad = index;
        }
        if (ui_mouse_button(1)) {
            ui_set_active_item(id);
            quad_op = QOP_POINT_CONTEXT;
            selected_quad = index;
            // A right click on a corner already in the set leaves the set as it is.
            if (!(selected_points & (1 << corner)))
                selected_points = 1 << corner;
        }
    }
    bool lit = ui_hot_item() == id || ui_active_item() == id;
    draw_handle(px, py, 5 * world_zoom, lit ? VEC4(1, 1, 1, 1) : VEC4(1, 0, 0, 1));
}
