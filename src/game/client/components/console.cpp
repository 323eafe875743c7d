/*
 * Takes typed keys, runs or sends the finished line, and draws the sliding panel with prompt,
 * completions and backlog. CONSOLE picks one of two instances by console_type and passes key
 * events to it; the instance edits its line, browses history and decides where the line goes.
 * Output arrives separately through print_to and waits in the backlog ring until render walks it
 * from newest to oldest. The slide depends on state_change_end, which toggle sets and render
 * reads, and render alone turns OPENING into OPEN and CLOSING into CLOSED. Tab completion and the
 * drawn list both search with completion_buffer, so they number the same names alike.
 */
#include "game/client/components/console.h"

#include <cmath>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/client/client_config.h"
#include "engine/config.h"
#include "engine/ringbuffer.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/client/ui.h"

// ---- instance ----

void CONSOLE_INSTANCE::init(int console_type) {
    // Both rings use the instance's own arrays as storage, so an instance must stay where it is
    // after init: a copy would still point at the first one's memory. Recycling lets new entries
    // push out the oldest.
    history = ringbuf_init(history_data, sizeof(history_data), RINGBUF_RECYCLE);
    backlog = ringbuf_init(backlog_data, sizeof(backlog_data), RINGBUF_RECYCLE);
    history_entry = nullptr;
    line_input_clear(&input);
    type = console_type;
    // The local console offers client commands, the remote one those marked for the server.
    completion_flags = console_type == CONSOLE_LOCAL ? CMD_CLIENT : CMD_SERVER;
    completion_buffer[0] = 0;
    completion_chosen = -1;
    completion_count = 0;
    help_command = nullptr;
    backlog_scroll = 0;
}

// The authorisation is asked for on every call, so masking, completion and history change over as
// soon as the client's state does.
bool CONSOLE_INSTANCE::password_mode() const { return type == CONSOLE_REMOTE && !client_rcon_authed(); }

// The connection is tested before the authorisation, so a remote console that is offline shows
// neither the password prompt nor the rcon one.
const char *CONSOLE_INSTANCE::prompt() const {
    if (type == CONSOLE_LOCAL)
        return "> ";
    if (client_connection_state() != CLIENT_ONLINE)
        return "NOT CONNECTED> ";
    return client_rcon_authed() ? "rcon> " : "ENTER PASSWORD> ";
}

void CONSOLE_INSTANCE::print(const char *text) {
    char line[CONSOLE_MAX_BACKLOG_LINE + 1];
    sys_str_copy_utf8(line, text, sizeof(line));
    // The line is flattened after the cut, on the private copy, so the caller's text stays
    // untouched and each backlog entry fills one row in render.
    sys_str_single_line(line);
    // The size counts the terminating zero, because render and the history keys read ring entries
    // as plain C strings. If the ring gives no room, the line is dropped.
    int size = (int)strlen(line) + 1;
    char *entry = (char *)ringbuf_allocate(backlog, size);
    if (entry)
        sys_copy_bytes(entry, line, (size_t)size);
}

// The remote branches use the same test as password_mode, so a line that was masked while typed is
// the one sent as a password.
void CONSOLE_INSTANCE::execute(const char *line) {
    if (type == CONSOLE_LOCAL)
        console_run_line(line);
    else if (client_rcon_authed())
        client_rcon(line);
    else
        client_rcon_auth(line);
}

// State for one pass over the matching names: index is the position of the name being visited,
// compared with completion_chosen.
struct COMPLETION_WALK {
    CONSOLE_INSTANCE *instance;
    int index;
};

static void completion_match(const char *name, void *user) {
    COMPLETION_WALK *walk = (COMPLETION_WALK *)user;
    // Only the input line is replaced. completion_buffer keeps what the player typed, so the next
    // tab walks the same set of names instead of matching the completed one.
    if (walk->index == walk->instance->completion_chosen)
        line_input_set(&walk->instance->input, name);
    walk->index++;
    walk->instance->completion_count++;
}

// Each tab moves one name on, starting from -1, so the first tab takes name 0. The number of
// matches is known only after a full walk, hence the second pass: with 3 names and
// completion_chosen going from 2 to 3, the first pass sets nothing, 3 % 3 gives 0, and the second
// pass puts in the first name. No match ends the loop before the modulo could divide by zero.
void CONSOLE_INSTANCE::complete() {
    completion_chosen++;
    for (int pass = 0; pass < 2; pass++) {
        completion_count = 0;
        COMPLETION_WALK walk = {this, 0};
        console_list_matching(completion_buffer, completion_flags, completion_match, &walk);
        if (completion_count == 0 || completion_chosen < completion_count)
            break;
        completion_chosen %= completion_count;
    }
}

void CONSOLE_INSTANCE::refresh_completion_and_help() {
    // Any edit ends the current round of completion, so the next tab starts again at the first
    // match.
    completion_chosen = -1;
    if (password_mode()) {
        // Nothing derived from the password may reach the screen.
        completion_buffer[0] = 0;
        help_command = nullptr;
        return;
    }
    sys_str_copy(completion_buffer, line_input_text(&input), sizeof(completion_buffer));
    char word[64];
    // Only the first word names the command: "say hello" looks up "say". The copy is cut at the
    // space so that the input line itself stays whole.
    sys_str_copy(word, line_input_text(&input), sizeof(word));
    char *space = strchr(word, ' ');
    if (space)
        *space = 0;
    help_command = console_find_command_nocase(word);
}

void CONSOLE_INSTANCE::on_input(const INPUT_EVENT &event) {
    bool pressed = (event.flags & INPFLAG_PRESS) != 0;
    bool handled = false;
    if (pressed) {
        // Assume the key is one of the console's own; the last branch takes that back, and the
        // event then goes on to the line editor.
        handled = true;
        if (event.key == KEY_TAB) {
            if (!password_mode())
                complete();
        } else if (event.key == KEY_RETURN || event.key == KEY_KP_ENTER) {
            if (line_input_length(&input) > 0) {
                // A typed password, or a line that carries one ("rcon_auth x", "password x"),
                // is run but never kept for the up key to show again.
                const char *text = line_input_text(&input);
                // This is decided before execute runs, while password_mode still describes the
                // state in which the line was typed.
                bool secret = password_mode() || strstr(text, "password") || strstr(text, "rcon_auth");
                if (!secret) {
                    int size = line_input_length(&input) + 1;
                    char *entry = (char *)ringbuf_allocate(history, size);
                    if (entry)
                        sys_copy_bytes(entry, line_input_text(&input), (size_t)size);
                }
                execute(line_input_text(&input));
                // The line is cleared after execute, which reads the text straight from the input
                // buffer. Leaving history and setting the scroll to 0 brings the view back to the
                // newest output.
                line_input_clear(&input);
                history_entry = nullptr;
                backlog_scroll = 0;
            }
        } else if (event.key == KEY_UP) {
            if (history_entry) {
                char *older = (char *)ringbuf_prev(history, history_entry);
                // At the oldest entry there is nothing before it, so the up key stays there
                // instead of wrapping or leaving the history.
                if (older)
                    history_entry = older;
            } else {
                history_entry = (char *)ringbuf_last(history);
            }
            if (history_entry && strlen(history_entry) < 263)
                line_input_set(&input, history_entry);
        } else if (event.key == KEY_DOWN) {
            // Going down past the newest entry makes history_entry null, which empties the line;
            // the next up key then starts from the newest entry again.
            if (history_entry)
                history_entry = (char *)ringbuf_next(history, history_entry);
            if (history_entry)
                line_input_set(&input, history_entry);
            else
                line_input_clear(&input);
        } else if (event.key == KEY_PAGEUP) {
            // The scroll has no upper limit here; render stops its walk at the oldest line. Going
            // down ends at 0: from 25 to 15, from 8 to 0.
            backlog_scroll += 10;
        } else if (event.key == KEY_PAGEDOWN) {
            backlog_scroll = backlog_scroll > 10 ? backlog_scroll - 10 : 0;
        } else {
            handled = false;
        }
    }
    // Releases, character events and ordinary keys end up here; the keys handled above must not
    // also edit the line.
    if (!handled)
        line_input_process(&input, event);
    // A character arrives as its own event after its key: both change what completion and help
    // look at, a tab does not.
    if ((pressed && event.key != KEY_TAB) || (!event.flags && event.ch))
        refresh_completion_and_help();
}

// ---- component ----

static void console_output_local(const char *text, void *user) {
    ((CONSOLE *)user)->print_to(CONSOLE_LOCAL, text);
}

static void con_toggle_local(const CONSOLE_RESULT *result, void *user) {
    ((CONSOLE *)user)->toggle(CONSOLE_LOCAL);
}
static void con_toggle_remote(const CONSOLE_RESULT *result, void *user) {
    ((CONSOLE *)user)->toggle(CONSOLE_REMOTE);
}

CONSOLE::CONSOLE() {
    // The position in the array must equal the console type, since print_to, render and
    // handle_input use the type as the index.
    instances[0].init(CONSOLE_LOCAL);
    instances[1].init(CONSOLE_REMOTE);
}

float CONSOLE::time_now() const {
    // The start is subtracted as a 64-bit integer before the conversion to float. A raw platform
    // clock can be too large for a float to resolve the tenth of a second a slide takes.
    return (float)((double)(sys_time_get() - clock_start_) / (double)sys_time_freq());
}

void CONSOLE::register_commands() {
    clock_start_ = sys_time_get();
    console_set_output(console_output_local, this);
    // The commands are handed over by address, so they are static and outlive this call. The user
    // pointer is filled in afterwards because it differs by object.
    static CONSOLE_COMMAND local = {
        "toggle_local_console", "",     CMD_CLIENT | CMD_NEEDS_FRAME, con_toggle_local, nullptr,
        "Toggle local console", nullptr};
    static CONSOLE_COMMAND remote = {
        "toggle_remote_console", "",     CMD_CLIENT | CMD_NEEDS_FRAME, con_toggle_remote, nullptr,
        "Toggle remote console", nullptr};
    local.user = remote.user = this;
    console_add_command(&local);
    console_add_command(&remote);
}

void CONSOLE::print_to(int type, const char *text) {
    if (type == CONSOLE_LOCAL || type == CONSOLE_REMOTE)
        instances[type].print(text);
}

void CONSOLE::toggle(int type) {
    // Asking for the other console while one is open or opening only switches the type and leaves
    // the panel down. In every other case the slide starts or turns round.
    if (console_type == type || (console_state != CONSOLE_OPEN && console_state != CONSOLE_OPENING)) {
        float now = time_now();
        if (console_state == CONSOLE_OPENING || console_state == CONSOLE_CLOSING)
            state_change_end = now + state_change_duration - (state_change_end - now);
        else
            state_change_end = now + state_change_duration;

        if (console_state == CONSOLE_OPEN || console_state == CONSOLE_OPENING) {
            inp_mouse_mode_relative();
            console_state = CONSOLE_CLOSING;
        } else {
            inp_mouse_mode_absolute();
            console_state = CONSOLE_OPENING;
        }
    }
    console_type = type;
}

// A closing console still takes input, and escape then opens it again, because toggle reverses a
// running slide. F1 to F1 + 14 are reported as unhandled even while it is open.
bool CONSOLE::handle_input(const INPUT_EVENT &event) {
    if (console_state == CONSOLE_CLOSED)
        return false;
    if (event.key >= KEY_F1 && event.key <= KEY_F1 + 14)
        return false;
    if ((event.flags & INPFLAG_PRESS) && event.key == KEY_ESCAPE)
        toggle(console_type);
    else
        instances[console_type].on_input(event);
    return true;
}

static void text_with_caret(TEXT_CURSOR *cursor, const char *text, int caret) {
    gfx_text_ex(cursor, text, caret);
    // The bar is drawn with a copy of the cursor, so it takes no width and the text after it does
    // not shift as the caret moves.
    TEXT_CURSOR marker = *cursor;
    gfx_text_ex(&marker, "|", -1);
    gfx_text_ex(cursor, text + caret, -1);
}

// Carries the row's cursor from name to name; index ends up as the number of names drawn, which
// render uses to decide on the help text.
struct COMPLETION_DRAW {
    const CONSOLE_INSTANCE *instance;
    TEXT_CURSOR *cursor;
    int index;
};

static void completion_draw(const char *name, void *user) {
    COMPLETION_DRAW *draw = (COMPLETION_DRAW *)user;
    TEXT_CURSOR *cursor = draw->cursor;
    const CONSOLE_INSTANCE *instance = draw->instance;
    if (draw->index == instance->completion_chosen) {
        // The width is measured first because the box has to be drawn before the text that lies on
        // it.
        float w = gfx_text_width(cursor->font_size, name, -1);
        gfx_blend_normal();
        gfx_texture_set(-1);
        gfx_quads_begin();
        gfx_quads_setcolor(229 / 255.0f, 185 / 255.0f, 4 / 255.0f, 0.85f);
        rounded_rect_quads_all(cursor->x - 3, cursor->y, w + 5, cursor->font_size + 4, cursor->font_size / 3);
        gfx_quads_end();
        gfx_text_color(0.05f, 0.05f, 0.05f, 1);
        gfx_text_ex(cursor, name, -1);
    } else {
        // The typed part is highlighted wherever it occurs. For "con" in "toggle_local_console",
        // before is 13 and matched is 3: the first 13 characters are grey, "con" is yellow and
        // "sole" is grey.
        const char *match = sys_str_find_nocase(name, instance->completion_buffer);
        if (match) {
            int before = (int)(match - name), matched = (int)strlen(instance->completion_buffer);
            gfx_text_color(0.5f, 0.5f, 0.5f, 1);
            gfx_text_ex(cursor, name, before);
            gfx_text_color(229 / 255.0f, 185 / 255.0f, 4 / 255.0f, 1);
            gfx_text_ex(cursor, match, matched);
            gfx_text_color(0.5f, 0.5f, 0.5f, 1);
            gfx_text_ex(cursor, match + matched, -1);
        } else {
            gfx_text_color(0.5f, 0.5f, 0.5f, 1);
            gfx_text_ex(cursor, name, -1);
        }
    }
    cursor->x += 7.0f;
    draw->index++;
}
// A command's parameter letters as a player reads them: "ir" becomes "NUMBER TEXT", and what
// follows a "?" is shown in brackets.
static void params_in_words(const char *params, char *out, int size) {
    out[0] = 0;
    bool optional = false;
    for (const char *p = params ? params : ""; *p; p++) {
        if (*p == '?') {
            optional = true;
            continue;
        }
        // Every letter but i and f reads as TEXT. The optional flag stays set once seen, so "i?rf"
        // gives "NUMBER [TEXT] [VALUE]"; null parameters give an empty string.
        const char *word = *p == 'i' ? "NUMBER" : *p == 'f' ? "VALUE" : "TEXT";
        int len = (int)strlen(out);
        sys_str_format(out + len, size - len, optional ? "%s[%s]" : "%s%s", len ? " " : "", word);
    }
}

void CONSOLE::render() {
    float duration = state_change_duration;
    // The start of the slide is the end minus the duration: with an end of 5.0 and a duration of
    // 0.1, a time of 4.97 is progress 0.7.
    float progress = (time_now() - (state_change_end - duration)) / duration;
    if (progress >= 1.0f) {
        if (console_state == CONSOLE_CLOSING)
            console_state = CONSOLE_CLOSED;
        else if (console_state == CONSOLE_OPENING)
            console_state = CONSOLE_OPEN;
        progress = 1.0f;
    }
    if (console_state == CONSOLE_CLOSED)
        return;
    // Asked for again on each frame while open, not only when toggle starts the slide.
    if (console_state == CONSOLE_OPEN)
        inp_mouse_mode_absolute();

    const UI_RECT *screen = ui_screen();
    float screen_w = screen->w, screen_h = screen->h;
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    float max_height = screen_h * 3 / 5;
    float f = 1.0f;
    if (console_state == CONSOLE_OPENING)
        f = progress;
    else if (console_state == CONSOLE_CLOSING)
        f = 1.0f - progress;
    f = clamp(f, 0.0f, 1.0f);
    // A quarter circle makes the panel move fast at first and settle slowly: f = 0 gives 0, 0.5
    // gives about 0.87 and 1 gives the full three fifths of the screen. The clamp above keeps the
    // argument within what acosf accepts.
    float height = sinf(acosf(1.0f - f)) * max_height;
    const CONSOLE_INSTANCE &instance = instances[console_type];

    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolorvertex(0, 0, 0, 0, 0.5f);
    gfx_quads_setcolorvertex(1, 0, 0, 0, 0.5f);
    gfx_quads_setcolorvertex(2, 0, 0, 0, 0.0f);
    gfx_quads_setcolorvertex(3, 0, 0, 0, 0.0f);
    gfx_quads_draw_topleft(0, height, screen_w, 10.0f);
    gfx_quads_end();

    content_texture_set(IMAGE_CONSOLE_BG);
    gfx_quads_begin();
    if (console_type == CONSOLE_REMOTE)
        gfx_quads_setcolor(0.4f, 0.2f, 0.2f, 0.9f);
    else
        gfx_quads_setcolor(0.2f, 0.2f, 0.2f, 0.9f);
    // The texture range grows with the height and ends at 0, so the pattern keeps its scale and
    // travels with the panel's lower edge instead of stretching.
    gfx_quads_setsubset(0, -height * 0.075f, screen_w * 0.075f * 0.5f, 0);
    gfx_quads_draw_topleft(0, 0, screen_w, height);
    gfx_quads_end();

    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolorvertex(0, 0, 0, 0, 0.0f);
    gfx_quads_setcolorvertex(1, 0, 0, 0, 0.0f);
    gfx_quads_setcolorvertex(2, 0, 0, 0, 0.25f);
    gfx_quads_setcolorvertex(3, 0, 0, 0, 0.25f);
    gfx_quads_draw_topleft(0, height - 20, screen_w, 10);
    gfx_quads_end();

    content_texture_set(IMAGE_CONSOLE_BAR);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 0.9f);
    gfx_quads_setsubset(0, 0.1f, screen_w * 0.015f, 1 - 0.1f);
    gfx_quads_draw_topleft(0, height - 10.0f, screen_w, 10.0f);
    gfx_quads_end();

    const float font_size = 10.0f, row_height = font_size * 1.25f, x = 3;
    // The prompt's row sits 36.5 units above the lower edge, leaving space below it for
    // completions or help.
    float y = height - row_height * 1 - 22.0f - 2.0f;

    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, x, y, font_size, TEXTFLAG_RENDER);
    gfx_text_color(1, 1, 1, 1);
    gfx_text_ex(&cursor, instance.prompt(), -1);
    if (instance.password_mode()) {
        // Masked whatever the prompt says: the line still goes out as the password.
        char stars[LINE_INPUT_MAX + 1];
        int n = line_input_length(&instance.input);
        // One star stands for each byte, so the caret's byte position fits the stars as well as
        // the real text.
        memset(stars, '*', (size_t)n);
        stars[n] = 0;
        text_with_caret(&cursor, stars, line_input_cursor(&instance.input));
    } else {
        text_with_caret(&cursor, line_input_text(&instance.input), line_input_cursor(&instance.input));
    }

    char version[32];
    sys_str_format(version, sizeof(version), "v%s", CLIENT_VERSION);
    gfx_text(screen_w - gfx_text_width(font_size, version, -1) - 5, y, font_size, version, -1);

    if (line_input_length(&instance.input) > 0 && !instance.password_mode()) {
        TEXT_CURSOR row;
        gfx_text_set_cursor(&row, x, y + 12.0f, font_size, TEXTFLAG_RENDER);
        COMPLETION_DRAW draw = {&instance, &row, 0};
        console_list_matching(instance.completion_buffer, instance.completion_flags, completion_draw, &draw);
        // Help appears only when no name matched the typed text, which is usual once arguments
        // follow the command name.
        if (draw.index == 0 && instance.help_command) {
            char help[256];
            sys_str_format(help, sizeof(help), "Help: %s ",
                           instance.help_command->help ? instance.help_command->help : "");
            gfx_text_color(1, 1, 1, 1);
            gfx_text_ex(&row, help, -1);
            char words[128];
            params_in_words(instance.help_command->params, words, sizeof(words));
            sys_str_format(help, sizeof(help), "Syntax: %s %s", instance.help_command->name, words);
            gfx_text_color(0.75f, 0.75f, 0.75f, 1);
            gfx_text_ex(&row, help, -1);
        }
        gfx_text_color(1, 1, 1, 1);
    }

    char *entry = (char *)ringbuf_last(instance.backlog);
    // The walk back ends at the oldest line, so scrolling too far still shows that line rather
    // than an empty panel.
    for (int skip = instance.backlog_scroll; entry && skip > 0; skip--) {
        char *older = (char *)ringbuf_prev(instance.backlog, entry);
        if (!older)
            break;
        entry = older;
    }
    gfx_text_color(1, 1, 1, 1);
    // Lines are stacked upwards from the prompt until the top of the screen, so only as many
    // entries are read as fit.
    while (y > 0.0f && entry) {
        gfx_text(x, y - row_height, font_size, entry, -1);
        y -= row_height;
        entry = (char *)ringbuf_prev(instance.backlog, entry);
    }
}
