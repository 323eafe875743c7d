// The console: the program's one command language.
//
// Every setting and every bindable action is a named command in one registry. A line is split
// into segments at ";" (outside quotes), "#" starts a comment, and each segment's arguments are
// parsed against the command's parameter letters ("i" int, "f" float, "s" string, "r" rest of the
// line, "?" the rest is optional). Any argument may be a quoted string, where \\ and \" are the
// only escapes. Each segment is parsed in a private CONSOLE_RESULT on the caller's stack, so a
// callback may run further lines (exec, binds) without disturbing its caller.
// Limits: a segment keeps at most 1024 characters (the rest is cut), 512 arguments; command
// files nest at most 32 deep, and one top-level file runs at most 256 files in all; commands
// are never removed. Main thread only.
#pragma once
#include "base/system.h"

enum {
    CMD_SAVE = 1,
    CMD_CLIENT = 2,
    CMD_SERVER = 4,
    // What a command needs before it can run; the program's gate (console_set_gate) decides.
    CMD_NEEDS_FRAME = 8,     // the running program: graphics, sound, the game, the map
    CMD_NEEDS_SERVER = 16,   // a connection to a server
    CMD_NEEDS = CMD_NEEDS_FRAME | CMD_NEEDS_SERVER,
};

enum {
    CONSOLE_MAX_LINE = 1024,   // characters of one segment
    CONSOLE_MAX_ARGS = 512,
    CONSOLE_MAX_OUTPUT = 256,   // bytes of one formatted message (console_print), terminator included
    CONSOLE_MAX_EXEC_DEPTH = 32,
    CONSOLE_MAX_EXEC_FILES = 256,   // files one top-level file may run, itself and nested ones
};

struct CONSOLE_RESULT {
    char buffer[CONSOLE_MAX_LINE + 1];   // a private copy of the segment, cut into arguments
    char *args_start;
    const char *command;
    const char *args[CONSOLE_MAX_ARGS];   // into buffer, or a static "0"/"1" for a stroke
    int num_args;
};

// Arguments are read-only: a stroke argument points to static text.
typedef void (*CONSOLE_CALLBACK)(const CONSOLE_RESULT *result, void *user);

// Owned (usually static) by whoever registers it; the console only links it.
struct CONSOLE_COMMAND {
    const char *name;     // matched exactly, case-sensitively
    const char *params;   // "" for no parameters
    int flags;            // CMD_*: completion, saving and the gate look at them
    CONSOLE_CALLBACK callback;
    void *user;
    const char *help;
    CONSOLE_COMMAND *next;
};

// Links at the head, so walks see the newest command first. A record already linked is ignored.
void console_add_command(CONSOLE_COMMAND *command);
CONSOLE_COMMAND *console_find_command(const char *name);
CONSOLE_COMMAND *console_find_command_nocase(const char *name);
// Calls callback(name, user) for every command sharing a flag bit with flag_mask whose name
// contains `text` anywhere, ignoring case; newest first.
typedef void (*CONSOLE_LIST_CALLBACK)(const char *name, void *user);
void console_list_matching(const char *text, int flag_mask, CONSOLE_LIST_CALLBACK callback, void *user);

// A key press runs every command of the line; a release (stroke 0) runs only "+" commands,
// which get "1" or "0" as their first argument. console_run_line is a press.
void console_run_line(const char *line);
void console_run_line_stroke(int stroke, const char *line);

// Asked before a command with a CMD_NEEDS flag runs, once its arguments parsed: 1 runs it now;
// 0 means the gate took it, either keeping `segment` (the command and its arguments as one
// line) to run later or refusing it with a line saying why. Without a gate everything runs.
typedef int (*CONSOLE_GATE_FUNC)(const CONSOLE_COMMAND *command, const char *segment, void *user);
void console_set_gate(CONSOLE_GATE_FUNC gate, void *user);

// Runs a command file found by the storage search (as given, user directory, data directory).
// A file already on the chain of running files is skipped silently. Returns 0 when it ran,
// -1 when it could not be opened or a limit was reached, -2 when something is there that cannot
// be read (all logged under "console").
int console_run_file(const char *path);
// How many files so far were there but unreadable (-2 above), nested ones included: a server
// refuses to start on them.
int console_unreadable_files();

// The one output channel; the console overlay installs itself, and the log adds every line.
// Text from outside goes through as is: it is an argument here, never a format.
typedef void (*CONSOLE_OUTPUT_FUNC)(const char *text, void *user);
void console_output(const char *text);   // also usable as a log sink
void console_set_output(CONSOLE_OUTPUT_FUNC callback, void *user);
void console_print(const char *format, ...) SYS_PRINTF(1, 2);   // formatted, cut at 256 bytes

// Argument access; an index outside 0..count-1 gives "", 0 or 0.0.
int console_arg_count(const CONSOLE_RESULT *result);
const char *console_arg_str(const CONSOLE_RESULT *result, int index);
int console_arg_int(const CONSOLE_RESULT *result, int index);
float console_arg_float(const CONSOLE_RESULT *result, int index);   // never inf or NaN

// Decimal text to int: leading whitespace, optional sign, digits; anything else ends the
// number, no digits give 0, and out-of-range values saturate at INT_MIN / INT_MAX.
int console_str_to_int(const char *text);

// Writes `text` as one quoted argument ("..." with \ and " escaped) that the parser reads back
// exactly. Line ends cannot live on one line and become spaces. Returns the length written, or
// -1 (buffer empty) when it does not fit.
int console_quote(char *buffer, int size, const char *text);
