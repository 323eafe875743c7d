// Configuration variables: every setting is a field of the one process-wide CONFIG record.
//
// The table in config_variables.h is the single source: it lays out the record, registers each
// variable as a console command of the same name (an argument sets it, the bare name prints
// "Value: ..."), holds defaults, ranges and flags, and orders "settings.cfg". Code reads and
// writes fields directly (config.cl_predict); there is no lookup by name at run time.
// Integers are clamped into their range when set through the console; direct writes are not
// checked, and "any"-range values (sizes, rates, distances) must be validated where they are used.
// Saving writes "settings.cfg.tmp" in the user directory and renames it over "settings.cfg" only
// when every byte was written, so a crash or full disk never loses the old file.
// Limits: strings set through the console keep at most size - 2 characters; one save at a time.
#pragma once
#include "engine/console.h"

struct CONFIG {
#define CONFIG_INT(name, def, min, max, flags, help) int name;
#define CONFIG_STR(name, size, def, flags, help) char name[size];
#include "engine/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

extern CONFIG config;

// Every default into `config` (strings with their full size).
void config_reset_defaults();
// `echo`, `exec`, then one command per variable in table order. Safe to call more than once.
void config_register_commands();

// The generic handlers; `access` is the variable's table entry.
void config_int_command(const CONSOLE_RESULT *result, void *access);
void config_str_command(const CONSOLE_RESULT *result, void *access);

// One line per CMD_SAVE variable in table order: "name 5", or "name "text"" quoted and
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
