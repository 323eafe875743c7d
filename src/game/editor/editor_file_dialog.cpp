// The editor's file dialog: lists a folder of the storage places, takes a typed name and runs
// the action it was opened for (open, append, save, add or replace an image).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/storage.h"
#include "game/editor/editor.h"

static void dialog_open_done(EDITOR *editor, const char *name) { editor->load(name); }

// file_dialog_accept recognises a save by this function's address, so a save dialog opened with
// another callback would not ask before overwriting.
static void dialog_save_done(EDITOR *editor, const char *name) { editor->save(name); }

static void dialog_append_done(EDITOR *editor, const char *name) { editor->append(name); }

void EDITOR::invoke_open_dialog() {
    invoke_file_dialog(STORAGE_ALL, "Open Map", "Open", "maps/", "", dialog_open_done);
}

void EDITOR::invoke_save_dialog() {
    invoke_file_dialog(STORAGE_USER, "Save Map", "Save", "maps/", "", dialog_save_done);
}

void EDITOR::invoke_append_dialog() {
    invoke_file_dialog(STORAGE_ALL, "Append Map", "Append", "maps/", "", dialog_append_done);
}

// The title and button texts are kept as pointers and must outlive the dialog, while base and name
// are copied. Focus is only requested here; the next render_file_dialog gives it to the name
// field.
void EDITOR::invoke_file_dialog(int storage, const char *title, const char *button, const char *base,
                                const char *name, FILE_DIALOG_CALLBACK callback) {
    file_storage = storage;
    file_title = title;
    file_button = button;
    file_callback = callback;
    sys_str_copy(file_base, base, sizeof(file_base));
    sys_str_copy(file_typed, name, sizeof(file_typed));
    file_scroll = 0;
    file_confirm_overwrite = false;
    file_focus_name = true;
    dialog = DIALOG_FILE;
}

struct FILE_LIST {
    std::vector<std::string> names;
};

// Called by storage_list_dir for each entry, with the FILE_LIST as user. Folders and names
// starting with a dot are left out, and the name is copied into a string.
static void list_file(const char *name, int is_dir, void *user) {
    if (is_dir || name[0] == '.')
        return;
    ((FILE_LIST *)user)->names.push_back(name);
}

// Runs the dialog's action on the typed name; false when the dialog must stay open.
static bool file_dialog_accept(EDITOR *e) {
    if (!editor_name_ok(e->file_typed)) {
        sys_str_format(e->message, sizeof(e->message), "'%s' is no valid file name", e->file_typed);
        return false;
    }
    char complete[EDITOR_MAX_PATH * 2];
    // Both parts hold at most 511 characters, so the joined name of up to 1022 fits; a result
    // filling the buffer is refused rather than used cut short.
    if (sys_str_format(complete, sizeof(complete), "%s%s", e->file_base, e->file_typed) >=
        (int)sizeof(complete) - 1)
        return false;
    // Saving over the map's own file goes straight through. With "maps/a.map" open, saving as an
    // existing "maps/b.map" first sets the flag and keeps the dialog open, and the second press
    // passes this test.
    if (e->file_callback == dialog_save_done && !e->file_confirm_overwrite &&
        strcmp(complete, e->file_name) != 0) {
        char path[STORAGE_MAX_PATH];
        // Opening for reading serves as the existence test; a name without a user path counts as
        // not existing.
        SYS_FILE existing =
            storage_user_path(complete, path, sizeof(path)) ? sys_file_open(path, FILE_READ) : nullptr;
        if (existing) {
            sys_file_close(existing);
            e->file_confirm_overwrite = true;
            sys_str_format(e->message, sizeof(e->message), "'%s' exists: press Save again to overwrite it",
                           complete);
            return false;
        }
    }
    // Closing comes before the callback so that anything the callback opens stays open. The
    // callback gets the local copy of the name, which does not depend on the dialog's state.
    e->close_file_dialog();
    e->file_callback(e, complete);
    return true;
}

void EDITOR::render_file_dialog() {
    const UI_RECT *screen = ui_screen();
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    rounded_rect_fill(screen, VEC4(0, 0, 0, 0.25f), 0, 0);
    UI_RECT box;
    ui_vmargin(screen, 150, &box);
    ui_hmargin(&box, 50, &box);
    rounded_rect_fill(&box, VEC4(0, 0, 0, 0.75f), CORNER_ALL, 5);
    ui_margin(&box, 10, &box);

    UI_RECT title, buttons, name_row, list, scroll, label;
    ui_hsplit_top(&box, 18, &title, &box);
    ui_hsplit_top(&box, 5, nullptr, &box);
    ui_hsplit_bottom(&box, 14, &box, &buttons);
    ui_hsplit_bottom(&box, 10, &box, nullptr);
    ui_hsplit_bottom(&box, 14, &box, &name_row);
    ui_vsplit_right(&box, 15, &list, &scroll);
    ui_hmargin(&scroll, 5, &scroll);

    rounded_rect_fill(&title, VEC4(1, 1, 1, 0.25f), CORNER_ALL, 5);
    ui_vmargin(&title, 10, &label);
    ui_do_label(&label, file_title, 14, -1, -1);

    ui_vsplit_left(&name_row, 50, &label, &name_row);
    ui_do_label(&label, "Filename:", 10, -1, -1);
    static int name_box_id;
    if (file_focus_name) {
        // The name field has the keyboard as the dialog opens: type, then Return.
        ui_set_active_item(&name_box_id);
        // Setting and releasing the item leaves the field as the last active one, the state
        // close_file_dialog clears to take the keyboard away.
        ui_set_active_item(nullptr);
        file_focus_name = false;
    }
    do_edit_box(&name_box_id, &name_row, file_typed, sizeof(file_typed), 10);

    static int scroll_id;
    // A row takes 17 units, 15 for the button and 2 for the gap, and must match the splits in the
    // loop below.
    int visible = (int)(list.h / (17 * ui_scale()));
    // The row count comes from earlier frames, as the folder is listed further down. With 50 files
    // and 20 visible rows the range is 40, so a wheel step of 3/40 moves three rows; the extra 10
    // leaves empty space after the last file.
    int range = file_max_rows - visible + 10;
    if (range > 0) {
        if (inp_key_presses(KEY_MOUSE_WHEEL_UP))
            file_scroll -= 3.0f / range;
        if (inp_key_presses(KEY_MOUSE_WHEEL_DOWN))
            file_scroll += 3.0f / range;
        file_scroll = std::max(0.0f, std::min(file_scroll, 1.0f));
    } else {
        // Everything fits, so the first row stays 0 wherever the scrollbar stands.
        range = 0;
    }
    file_scroll = ui_do_scrollbar_v(&scroll_id, &scroll, file_scroll);
    int first = std::max(0, (int)(range * file_scroll)), last = first + visible;

    FILE_LIST files;
    // The folder is read anew each frame, so files that appear or vanish show up while the dialog
    // is open.
    storage_list_dir(file_storage, file_base, list_file, &files);
    // Row ids go by index, so a steady order keeps a button's id on the same file from one frame
    // to the next.
    std::sort(files.names.begin(), files.names.end());
    file_max_rows = std::max(file_max_rows, (int)files.names.size());
    ui_clip_enable(&list);
    // Only the addresses matter, as one widget id per row; the loop stops at 4096 to stay inside
    // the array.
    static int row_ids[4096];
    for (int i = first; i < (int)files.names.size() && i < last && i < 4096; i++) {
        UI_RECT row;
        ui_hsplit_top(&list, 15, &row, &list);
        ui_hsplit_top(&list, 2, nullptr, &list);
        if (do_button(&row_ids[i], files.names[i].c_str(), 0, &row, editor_draw_file_row, 0, nullptr)) {
            sys_str_copy(file_typed, files.names[i].c_str(), sizeof(file_typed));
            // Picking a row may change the name, so an earlier overwrite confirmation no longer
            // counts.
            file_confirm_overwrite = false;
            if (inp_mouse_doubleclick()) {
                // Clipping has to end before this early return, or it would stay on for what is
                // drawn next.
                ui_clip_disable();
                file_dialog_accept(this);
                return;
            }
        }
    }
    ui_clip_disable();

    static int ok_id, cancel_id;
    UI_RECT ok, cancel;
    ui_vsplit_right(&buttons, 50, &buttons, &cancel);
    ui_vsplit_right(&buttons, 40, &buttons, nullptr);
    ui_vsplit_right(&buttons, 50, &buttons, &ok);
    // A held Return confirms, as it always has; confirming an overwrite takes a new press.
    bool enter = file_confirm_overwrite ? inp_key_down(KEY_RETURN) : inp_key_pressed(KEY_RETURN);
    if (do_button(&ok_id, file_button, 0, &ok, editor_draw_button, 0, nullptr) || enter) {
        file_dialog_accept(this);
        // Returning skips the Cancel and Escape check, which could otherwise close a dialog the
        // callback has just opened.
        return;
    }
    if (do_button(&cancel_id, "Cancel", 0, &cancel, editor_draw_button, 0, nullptr) ||
        inp_key_pressed(KEY_ESCAPE))
        close_file_dialog();
}

void EDITOR::close_file_dialog() {
    // Its name field goes with it: the keys of the next frame are commands again.
    dialog = DIALOG_NONE;
    // text_focus is cleared by hand because the edit box that had the keyboard is no longer drawn.
    text_focus = false;
    ui_clear_last_active_item();
}
