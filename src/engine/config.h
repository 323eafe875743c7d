// Configuration variables: each layer's settings are the fields of that layer's record.
//
// Each layer keeps a table (its config_variables.h) that lays out its record and describes every
// variable, and binds the two with config_register_table when the program starts; the engine's
// own record is `config`. Every variable is a console command of the same name (an argument sets
// it, the bare name prints "Value: ..."). Code reads and writes fields directly
// (game_config.cl_predict); there is no lookup by name at run time.
// A table row is CONFIG_INT(name, rank, default, min, max, flags, help) or
// CONFIG_STR(name, rank, size, default, flags, help). The rank orders registration and
// "settings.cfg" across every table, so moving a variable between layers changes neither; a new
// variable takes the next rank after the highest in use. min == max == 0 means "not clamped"; a
// string's size includes the terminator; the flags are the console's CMD_SAVE, CMD_CLIENT and
// CMD_SERVER.
// Integers are clamped into their range when set through the console; direct writes are not
// checked, and "any"-range values (sizes, rates, distances) must be validated where they are used.
// Saving writes "settings.cfg.tmp" in the user directory and renames it over "settings.cfg" only
// when every byte was written, so a crash or full disk never loses the old file.
// Limits: strings set through the console keep at most size - 2 characters; one save at a time;
// CONFIG_MAX_VARIABLES variables in all.
#pragma once
#include "engine/console.h"

#include <cstddef>

enum { CONFIG_MAX_VARIABLES = 512 };

// One row of a table; `offset` places the field in whichever record the table is bound to.
struct CONFIG_DESCRIPTOR {
    const char *name;
    int rank;
    int flags;
    const char *help;
    int offset;
    int size;   // 0 for an integer, else the string's size including the terminator
    int int_default;
    int min;
    int max;
    const char *str_default;
};

// A layer's record and descriptors are laid out by expanding its table with these.
#define CONFIG_FIELD_INT(name, rank, def, min, max, flags, help) int name;
#define CONFIG_FIELD_STR(name, rank, size, def, flags, help) char name[size];
#define CONFIG_DESCRIBE_INT(record, name, rank, def, min, max, flags, help)                                  \
    {#name, rank, flags, help, (int)offsetof(record, name), 0, def, min, max, nullptr},
#define CONFIG_DESCRIBE_STR(record, name, rank, size, def, flags, help)                                      \
    {#name, rank, flags, help, (int)offsetof(record, name), size, 0, 0, 0, def},

struct CONFIG {
#define CONFIG_INT CONFIG_FIELD_INT
#define CONFIG_STR CONFIG_FIELD_STR
#include "engine/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

extern CONFIG config;

// Binds `count` descriptors to `record`; each layer calls it for its table during static
// initialisation, so every table is known before config_register_commands. A null record gives
// the variables storage of their own: the client knows the server's settings that way (remote
// console completion) without the server's record, and binding the same table to a record later
// takes that storage's place; any other repeated binding is ignored. Returns 0, or -1 when
// CONFIG_MAX_VARIABLES would be exceeded (the table stays unknown).
int config_register_table(const CONFIG_DESCRIPTOR *table, int count, void *record);

// Every default into its record (strings with their full size).
void config_reset_defaults();
// `echo`, `exec`, then one command per variable in rank order. Safe to call more than once.
void config_register_commands();

// The generic handlers; `access` is the variable's entry.
void config_int_command(const CONSOLE_RESULT *result, void *access);
void config_str_command(const CONSOLE_RESULT *result, void *access);

// One line per CMD_SAVE variable in rank order: "name 5", or "name "text"" quoted and
// escaped (console_quote) so every text reads back exactly.
void config_save();

// Saving "settings.cfg": open, write lines (config_save, favourites, bindings), close.
// Open returns 0, or -1 when the temporary file cannot be created (logged "failed to save
// settings"). Close returns 0 when "settings.cfg" was replaced, -1 when a write, the flush or
// the rename failed (logged; the old file stays as it was).
int config_open_for_save();
// Writes text + CR LF while the save file is open; otherwise does nothing.
void config_write_line(const char *text);
int config_close_save();
