/*
 * Ties each configuration variable's descriptor to the memory holding its value and to a console
 * command that reads or sets it. The engine's own table registers during static initialisation;
 * config_register_commands later hands the entries to the console, whose callbacks get the entry
 * back as their user pointer. Registering stores no defaults, so config_reset_defaults is a
 * separate step. A save runs open, write lines, close over shared static state, gathering failures
 * on the way and acting on them at the close.
 */
#include "engine/config.h"

#include "engine/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CONFIG config;

static const CONFIG_DESCRIPTOR engine_variables[] = {
#define CONFIG_INT(...) CONFIG_DESCRIBE_INT(CONFIG, __VA_ARGS__)
#define CONFIG_STR(...) CONFIG_DESCRIBE_STR(CONFIG, __VA_ARGS__)
#include "engine/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

// Entries stay where they were registered (the console points at them); `ranked` orders them.
struct CONFIG_ENTRY {
    const CONFIG_DESCRIPTOR *descriptor;
    const CONFIG_DESCRIPTOR *table;
    char *field;
    // True while `field` is a calloc block owned by the entry, which rebind_table must free; false
    // when it points into a record.
    bool own_storage;
    CONSOLE_COMMAND command;
};

// Zero-initialised, so tables may register from any static initialiser.
static CONFIG_ENTRY entries[CONFIG_MAX_VARIABLES];
static CONFIG_ENTRY *ranked[CONFIG_MAX_VARIABLES];
static int num_entries;

static int *int_field(const CONFIG_ENTRY *e) { return (int *)(void *)e->field; }

// Gives a table registered before its record (or without one) the record's storage.
static bool rebind_table(const CONFIG_DESCRIPTOR *table, char *record) {
    // Tables are recognised by address, not by content. With a null record, or entries already
    // bound to one, nothing moves and the result only tells the caller to register no duplicates.
    bool known = false;
    for (int i = 0; i < num_entries; i++) {
        CONFIG_ENTRY &e = entries[i];
        if (e.table != table)
            continue;
        known = true;
        if (record && e.own_storage) {
            // Both old pointers are taken before `field` moves, because int_field derives its
            // address from it. The current value is then carried over, replacing what the record
            // held.
            int *old_int = int_field(&e);
            char *old_field = e.field;
            e.field = record + e.descriptor->offset;
            e.own_storage = false;
            if (e.descriptor->size)
                sys_str_copy(e.field, old_field, e.descriptor->size);
            else
                *int_field(&e) = *old_int;
            free(old_field);
        }
    }
    return known;
}

int config_register_table(const CONFIG_DESCRIPTOR *table, int count, void *record) {
    if (rebind_table(table, (char *)record))
        return 0;
    // Checked before the first entry is filled, so a table is registered whole or not at all.
    if (num_entries + count > CONFIG_MAX_VARIABLES)
        return -1;
    for (int i = 0; i < count; i++) {
        const CONFIG_DESCRIPTOR &d = table[i];
        CONFIG_ENTRY &e = entries[num_entries];
        e.descriptor = &d;
        e.table = table;
        e.own_storage = !record;
        e.field =
            record ? (char *)record + d.offset : (char *)calloc(1, d.size ? (size_t)d.size : sizeof(int));
        // The `?` makes the argument optional, which lets the bare name reach the handler and
        // print the value. `&e` stays valid because `entries` is a fixed array.
        e.command = {d.name,  d.size ? "?r" : "?i",
                     d.flags, d.size ? config_str_command : config_int_command,
                     &e,      d.help,
                     nullptr};
        int at = num_entries++;
        // Insertion sort: with ranks 57 and 110 present, a new 60 shifts 110 up and takes its
        // slot. The strict comparison keeps equal ranks in registration order.
        for (; at > 0 && ranked[at - 1]->descriptor->rank > d.rank; at--)
            ranked[at] = ranked[at - 1];
        ranked[at] = &e;
    }
    return 0;
}

[[maybe_unused]] static const int engine_registered =
    config_register_table(engine_variables, sizeof(engine_variables) / sizeof(engine_variables[0]), &config);

void config_reset_defaults() {
    for (int i = 0; i < num_entries; i++) {
        const CONFIG_ENTRY &e = entries[i];
        if (e.descriptor->size)
            sys_str_copy(e.field, e.descriptor->str_default, e.descriptor->size);
        else
            *int_field(&e) = e.descriptor->int_default;
    }
}

static void con_echo(const CONSOLE_RESULT *result, void *user) { console_output(console_arg_str(result, 0)); }

static void con_exec(const CONSOLE_RESULT *result, void *user) {
    console_run_file(console_arg_str(result, 0));
}

static CONSOLE_COMMAND echo_command = {"echo",          "r",    CMD_CLIENT | CMD_SERVER, con_echo, nullptr,
                                       "Echo the text", nullptr};
static CONSOLE_COMMAND exec_command = {
    "exec", "r", CMD_CLIENT | CMD_SERVER, con_exec, nullptr, "Execute the specified file", nullptr};

// Repeated calls are harmless because console_add_command ignores a record already linked. It
// links at the head, so walking the console's list meets the highest rank first.
void config_register_commands() {
    console_add_command(&echo_command);
    console_add_command(&exec_command);
    for (int i = 0; i < num_entries; i++)
        console_add_command(&ranked[i]->command);
}

void config_int_command(const CONSOLE_RESULT *result, void *access) {
    const CONFIG_ENTRY *e = (const CONFIG_ENTRY *)access;
    const CONFIG_DESCRIPTOR *d = e->descriptor;
    if (console_arg_count(result) == 0) {
        console_print("Value: %d", *int_field(e));
        return;
    }
    int given = console_arg_int(result, 0), value = given;
    // For a 0..1 variable such as `debug`, an argument of 5 is stored as 1 and reported; text
    // without leading digits reads as 0.
    if (d->min != 0 || d->max != 0) {
        if (value < d->min)
            value = d->min;
        if (value > d->max)
            value = d->max;
    }
    if (value != given)
        console_print("%s %d is out of range (%d..%d), using %d", d->name, given, d->min, d->max, value);
    *int_field(e) = value;
}

void config_str_command(const CONSOLE_RESULT *result, void *access) {
    const CONFIG_ENTRY *e = (const CONFIG_ENTRY *)access;
    const int size = e->descriptor->size;
    if (console_arg_count(result) == 0) {
        console_print("Value: %s", e->field);
        return;
    }
    // Typed text keeps at most size - 2 characters (only a default may fill the field).
    const char *given = console_arg_str(result, 0);
    // For a 128-byte field the copy is given 127 bytes including the terminator, so the message
    // below appears from 127 typed characters on.
    sys_str_copy(e->field, given, size - 1);
    if (strlen(given) > (size_t)size - 2)
        console_print("%s is longer than %d characters, cut to %d", e->descriptor->name, size - 2,
                      (int)strlen(e->field));
}

// ---- settings.cfg ----

static SYS_FILE save_file;
// Stays set from the first failed write until the next open, so one bad line rejects the whole
// file.
static int save_failed;
static char save_temp_path[STORAGE_MAX_PATH];
static char save_path[STORAGE_MAX_PATH];

// A bare word reads back as itself; anything the console would split, escape or cut gets quoted.
static bool save_as_bare_word(const char *text) {
    // An empty value must be written as "" because a name without an argument would print the
    // variable on reading instead of setting it.
    if (!text[0])
        return false;
    // Unsigned, since bytes 128-255 could otherwise compare as negative and count as control
    // characters.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == '"' || *p == '\\' || *p == ';' || *p == '#')
            return false;
    return true;
}

void config_save() {
    for (int i = 0; i < num_entries; i++) {
        const CONFIG_ENTRY &e = *ranked[i];
        if (!(e.descriptor->flags & CMD_SAVE))
            continue;
        char line[CONSOLE_MAX_LINE + 1];
        if (!e.descriptor->size) {
            snprintf(line, sizeof(line), "%s %i", e.descriptor->name, *int_field(&e));
        } else {
            char quoted[CONSOLE_MAX_LINE];
            // Saved strings are at most 128 bytes, so the quoted form always fits.
            if (save_as_bare_word(e.field))
                sys_str_copy(quoted, e.field, sizeof(quoted));
            else
                console_quote(quoted, sizeof(quoted), e.field);
            snprintf(line, sizeof(line), "%s %s", e.descriptor->name, quoted);
        }
        config_write_line(line);
    }
}

int config_open_for_save() {
    // Refuses a second open, leaving the save in progress untouched.
    if (save_file)
        return -1;
    save_failed = 0;
    if (!storage_user_path("settings.cfg.tmp", save_temp_path, sizeof(save_temp_path)) ||
        !storage_user_path("settings.cfg", save_path, sizeof(save_path))) {
        sys_log("config", "failed to save settings");
        return -1;
    }
    save_file = sys_file_open(save_temp_path, FILE_WRITE);
    if (!save_file) {
        sys_log("config", "failed to save settings");
        return -1;
    }
    return 0;
}

void config_write_line(const char *text) {
    if (!save_file)
        return;
    unsigned length = (unsigned)strlen(text);
    if (sys_file_write(save_file, text, length) != length || sys_file_write(save_file, "\r\n", 2) != 2)
        save_failed = 1;
}

int config_close_save() {
    if (!save_file)
        return -1;
    // Sync and close come before the rename, so a late write error still keeps the old file, and
    // no open handle can block the replacement.
    if (sys_file_sync(save_file) != 0)
        save_failed = 1;
    sys_file_close(save_file);
    save_file = nullptr;
    // The old file is only replaced by a complete new one.
    if (save_failed || sys_file_rename(save_temp_path, save_path) != 0) {
        sys_file_delete(save_temp_path);
        sys_log("config", "failed to save settings");
        return -1;
    }
    return 0;
}
