/*
 * Keeps one command string per key code and runs it through the console when the key's event
 * arrives. Console commands and the default table both write through binds_bind, and an empty
 * string is the only mark of an unbound key. BINDS and BINDS_SPECIAL share the same table and
 * run_binding, differing only in the key range they accept. register_commands installs the
 * defaults, and save_config writes the table back as console lines.
 */
#include "game/client/components/binds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/console.h"

namespace {

// The range test comes first because it also guards the array index. A bound key's release is
// consumed like its press, with 0 passed as the stroke, so a "+" command can end.
bool run_binding(const BINDS *binds, const INPUT_EVENT &event, int first, int last) {
    if (event.key < first || event.key > last || binds->keys[event.key][0] == 0)
        return false;
    console_run_line_stroke(event.flags & INPFLAG_PRESS ? 1 : 0, binds->keys[event.key]);
    return true;
}

BINDS *of(void *user) { return (BINDS *)user; }

void bind_named(BINDS *binds, const char *name, const char *command) {
    // 0 stands for "no such key", so key code 0 cannot be bound by name.
    int key = binds_key_id(name);
    if (key == 0)
        sys_log("binds", "key %s not found", name);
    else
        binds_bind(binds, key, command);
}

void con_bind(const CONSOLE_RESULT *result, void *user) {
    bind_named(of(user), console_arg_str(result, 0), console_arg_str(result, 1));
}

void con_unbind(const CONSOLE_RESULT *result, void *user) {
    bind_named(of(user), console_arg_str(result, 0), "");
}

void con_unbind_all(const CONSOLE_RESULT *result, void *user) { binds_unbind_all(of(user)); }

void con_dump_binds(const CONSOLE_RESULT *result, void *user) {
    const BINDS *binds = of(user);
    for (int key = 0; key < BINDS_NUM_KEYS; key++)
        if (binds->keys[key][0])
            sys_log("binds", "%s (%d) = %s", inp_key_name(key), key, binds->keys[key]);
}

// The user pointers stay null until register_commands points them at the BINDS object; the
// handlers cast that pointer back through of().
CONSOLE_COMMAND commands[] = {
    {"bind", "sr", CMD_CLIENT, con_bind, nullptr, "Bind key to execute the command"},
    {"unbind", "s", CMD_CLIENT, con_unbind, nullptr, "Unbind key"},
    {"unbindall", "", CMD_CLIENT, con_unbind_all, nullptr, "Unbind all keys"},
    {"dump_binds", "", CMD_CLIENT, con_dump_binds, nullptr, "Dump binds"},
};

struct DEFAULT_BIND {
    int key;
    const char *command;
};

// Several keys may share a command; binds_get_key then reports the one with the lowest key code,
// not the first in this table.
const DEFAULT_BIND default_binds[] = {
    {KEY_F1, "toggle_local_console"},
    {KEY_F1 + 1, "toggle_remote_console"},
    {KEY_TAB, "+scoreboard"},
    {KEY_F1 + 9, "screenshot"},
    {'a', "+left"},
    {'d', "+right"},
    {KEY_SPACE, "+jump"},
    {KEY_MOUSE_1, "+fire"},
    {KEY_MOUSE_2, "+hook"},
    {KEY_LSHIFT, "+emote"},
    {'1', "+weapon1"},
    {'2', "+weapon2"},
    {'3', "+weapon3"},
    {'4', "+weapon4"},
    {'5', "+weapon5"},
    {KEY_MOUSE_WHEEL_UP, "+prevweapon"},
    {KEY_MOUSE_WHEEL_DOWN, "+nextweapon"},
    {'t', "chat all"},
    {'y', "chat team"},
    {KEY_F1 + 2, "vote yes"},
    {KEY_F1 + 3, "vote no"},
    // A gamepad plays out of the box; Start and B work the menus without a binding.
    {KEY_JOY_STICK_LEFT, "+left"},
    {KEY_JOY_STICK_RIGHT, "+right"},
    {KEY_JOY_STICK_UP, "+jump"},
    {KEY_JOY_DPAD_LEFT, "+left"},
    {KEY_JOY_DPAD_RIGHT, "+right"},
    {KEY_JOY_A, "+jump"},
    {KEY_JOY_RIGHTTRIGGER, "+fire"},
    {KEY_JOY_LEFTTRIGGER, "+hook"},
    {KEY_JOY_LEFTSHOULDER, "+prevweapon"},
    {KEY_JOY_RIGHTSHOULDER, "+nextweapon"},
    {KEY_JOY_BACK, "+scoreboard"},
};
// The header repeats the number instead of including the input header; this stops the build if the
// two drift apart.
static_assert((int)BINDS_NUM_KEYS == (int)KEY_JOY_END, "every key code has its binding");

}   // namespace

void binds_bind(BINDS *binds, int key, const char *command) {
    if (key < 0 || key >= BINDS_NUM_KEYS)
        return;
    // A command longer than 127 characters is cut to fit its slot.
    sys_str_copy(binds->keys[key], command, BINDS_MAX_COMMAND);
    if (binds->keys[key][0])
        sys_log("binds", "bound %s (%d) = %s", inp_key_name(key), key, binds->keys[key]);
    else
        sys_log("binds", "unbound %s (%d)", inp_key_name(key), key);
}

void binds_unbind_all(BINDS *binds) {
    for (int key = 0; key < BINDS_NUM_KEYS; key++)
        binds->keys[key][0] = 0;
}

const char *binds_get(const BINDS *binds, int key) {
    return key > 0 && key < BINDS_NUM_KEYS ? binds->keys[key] : "";
}

// The test for a non-empty slot keeps a search for "" from matching the first unbound key.
const char *binds_get_key(const BINDS *binds, const char *command) {
    for (int key = 0; key < BINDS_NUM_KEYS; key++)
        if (strcmp(binds->keys[key], command) == 0 && binds->keys[key][0])
            return inp_key_name(key);
    return "";
}

int binds_key_id(const char *name) {
    // The digit test leaves a key whose name merely starts with "&" to the name search below. "&5"
    // gives 5, while "&0", "&360" and "&5x" fail the checks and are tried as names.
    if (name[0] == '&' && name[1] >= '0' && name[1] <= '9') {
        char *end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old value would reject a good
        // number.
        errno = 0;
        long value = strtol(name + 1, &end, 10);
        if (errno == 0 && *end == 0 && value >= 1 && value < BINDS_NUM_KEYS)
            return (int)value;
    }
    for (int key = 0; key < BINDS_NUM_KEYS; key++)
        if (strcmp(inp_key_name(key), name) == 0)
            return key;
    return 0;
}

void binds_set_defaults(BINDS *binds) {
    // Cleared first, so the defaults replace the current bindings instead of mixing with them.
    binds_unbind_all(binds);
    for (const DEFAULT_BIND &bind : default_binds)
        binds_bind(binds, bind.key, bind.command);
}

void BINDS::register_commands() {
    for (CONSOLE_COMMAND &cmd : commands) {
        cmd.user = this;
        console_add_command(&cmd);
    }
    binds_set_defaults(this);
}

void BINDS::save_config() {
    // Written first so that running the file drops the defaults; otherwise a key the player had
    // unbound would come back.
    config_write_line("unbindall");
    for (int key = 0; key < BINDS_NUM_KEYS; key++) {
        if (!keys[key][0])
            continue;
        // Room for the worst case, every character escaped: nothing is ever cut.
        char line[512];
        // prefix is the length of "bind <key> ", so the quoted command is written straight after
        // the space.
        int prefix = sys_str_format(line, sizeof(line), "bind %s ", inp_key_name(key));
        if (console_quote(line + prefix, (int)sizeof(line) - prefix, keys[key]) < 0)
            continue;
        config_write_line(line);
    }
}

// Starts at 1, so key code 0 never runs a binding.
bool BINDS::handle_input(const INPUT_EVENT &event) { return run_binding(this, event, 1, BINDS_NUM_KEYS - 1); }

bool BINDS_SPECIAL::handle_input(const INPUT_EVENT &event) {
    // Both ends count, which makes 15 key codes. An unbound one returns false and stays available
    // to later components.
    return run_binding(binds, event, KEY_F1, KEY_F1 + 14);
}
