#include "engine/config.h"

#include "engine/storage.h"

#include <cstdio>
#include <cstring>

CONFIG config;

struct CONFIG_VARIABLE {
    int *int_field;   // exactly one of the two fields is set
    char *str_field;
    int size;
    int int_default;
    const char *str_default;
    int min;
    int max;
};

static CONFIG_VARIABLE variables[] = {
#define CONFIG_INT(name, def, min, max, flags, help) {&config.name, nullptr, 0, def, nullptr, min, max},
#define CONFIG_STR(name, size, def, flags, help) {nullptr, config.name, size, 0, def, 0, 0},
#include "engine/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

static CONSOLE_COMMAND variable_commands[] = {
#define CONFIG_INT(name, def, min, max, flags, help) {#name, "?i", flags, config_int_command, nullptr, help, nullptr},
#define CONFIG_STR(name, size, def, flags, help) {#name, "?r", flags, config_str_command, nullptr, help, nullptr},
#include "engine/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

enum { NUM_VARIABLES = sizeof(variables) / sizeof(variables[0]) };

void config_reset_defaults() {
    for (CONFIG_VARIABLE &v : variables) {
        if (v.int_field)
            *v.int_field = v.int_default;
        else
            sys_str_copy(v.str_field, v.str_default, v.size);
    }
}

static void con_echo(const CONSOLE_RESULT *result, void *user) {
    console_output(console_arg_str(result, 0));
}

static void con_exec(const CONSOLE_RESULT *result, void *user) {
    console_run_file(console_arg_str(result, 0));
}

static CONSOLE_COMMAND echo_command = {"echo", "r", CMD_CLIENT | CMD_SERVER, con_echo, nullptr, "Echo the text", nullptr};
static CONSOLE_COMMAND exec_command = {"exec", "r", CMD_CLIENT | CMD_SERVER, con_exec, nullptr, "Execute the specified file", nullptr};

void config_register_commands() {
    console_add_command(&echo_command);
    console_add_command(&exec_command);
    for (int i = 0; i < NUM_VARIABLES; i++) {
        variable_commands[i].user = &variables[i];
        console_add_command(&variable_commands[i]);
    }
}

void config_int_command(const CONSOLE_RESULT *result, void *access) {
    CONFIG_VARIABLE *v = (CONFIG_VARIABLE *)access;
    if (console_arg_count(result) == 0) {
        console_print("Value: %d", *v->int_field);
        return;
    }
    int given = console_arg_int(result, 0), value = given;
    if (v->min != 0 || v->max != 0) {
        if (value < v->min)
            value = v->min;
        if (value > v->max)
            value = v->max;
    }
    if (value != given)
        console_print("%s %d is out of range (%d..%d), using %d", variable_commands[v - variables].name, given, v->min,
                      v->max, value);
    *v->int_field = value;
}

void config_str_command(const CONSOLE_RESULT *result, void *access) {
    CONFIG_VARIABLE *v = (CONFIG_VARIABLE *)access;
    if (console_arg_count(result) == 0) {
        console_print("Value: %s", v->str_field);
        return;
    }
    // Typed text keeps at most size - 2 characters (only a default may fill the field).
    const char *given = console_arg_str(result, 0);
    sys_str_copy(v->str_field, given, v->size - 1);
    if (strlen(given) > (size_t)v->size - 2)
        console_print("%s is longer than %d characters, cut to %d", variable_commands[v - variables].name, v->size - 2,
                      (int)strlen(v->str_field));
}

// ---- settings.cfg ----

static SYS_FILE save_file;
static int save_failed;
static char save_temp_path[STORAGE_MAX_PATH];
static char save_path[STORAGE_MAX_PATH];

// A bare word reads back as itself; anything the console would split, escape or cut gets quoted.
static bool save_as_bare_word(const char *text) {
    if (!text[0])
        return false;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == '"' || *p == '\\' || *p == ';' || *p == '#')
            return false;
    return true;
}

void config_save() {
    for (int i = 0; i < NUM_VARIABLES; i++) {
        if (!(variable_commands[i].flags & CMD_SAVE))
            continue;
        const CONFIG_VARIABLE &v = variables[i];
        char line[CONSOLE_MAX_LINE + 1];
        if (v.int_field) {
            snprintf(line, sizeof(line), "%s %i", variable_commands[i].name, *v.int_field);
        } else {
            char quoted[CONSOLE_MAX_LINE];
            // Saved strings are at most 128 bytes, so the quoted form always fits.
            if (save_as_bare_word(v.str_field))
                sys_str_copy(quoted, v.str_field, sizeof(quoted));
            else
                console_quote(quoted, sizeof(quoted), v.str_field);
            snprintf(line, sizeof(line), "%s %s", variable_commands[i].name, quoted);
        }
        config_write_line(line);
    }
}

int config_open_for_save() {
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
