#include "engine/console.h"

#include "engine/storage.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static CONSOLE_COMMAND *first_command;
static CONSOLE_OUTPUT_FUNC output_func;
static void *output_user;
static CONSOLE_GATE_FUNC gate_func;
static void *gate_user;

// ---- registry ----

void console_add_command(CONSOLE_COMMAND *command) {
    // Linking a record twice would make the list a cycle.
    for (CONSOLE_COMMAND *c = first_command; c; c = c->next)
        if (c == command)
            return;
    command->next = first_command;
    first_command = command;
}

CONSOLE_COMMAND *console_find_command(const char *name) {
    for (CONSOLE_COMMAND *c = first_command; c; c = c->next)
        if (strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

CONSOLE_COMMAND *console_find_command_nocase(const char *name) {
    for (CONSOLE_COMMAND *c = first_command; c; c = c->next)
        if (sys_str_comp_nocase(c->name, name) == 0)
            return c;
    return nullptr;
}

void console_list_matching(const char *text, int flag_mask, CONSOLE_LIST_CALLBACK callback, void *user) {
    for (CONSOLE_COMMAND *c = first_command; c; c = c->next)
        if ((c->flags & flag_mask) && sys_str_find_nocase(c->name, text))
            callback(c->name, user);
}

// ---- output ----

void console_output(const char *text) {
    if (output_func)
        output_func(text, output_user);
}

void console_set_output(CONSOLE_OUTPUT_FUNC callback, void *user) {
    output_func = callback;
    output_user = user;
}

void console_print(const char *format, ...) {
    char buffer[CONSOLE_MAX_OUTPUT];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    console_output(buffer);
}

// ---- arguments ----

int console_str_to_int(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = 0;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulate towards the limit and stop there, so no digit string can overflow.
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1;
    }
    if (negative)
        return (int)-value;   // INT_MIN at most
    return value > INT_MAX ? INT_MAX : (int)value;
}

int console_arg_count(const CONSOLE_RESULT *result) { return result->num_args; }

const char *console_arg_str(const CONSOLE_RESULT *result, int index) {
    if (index < 0 || index >= result->num_args)
        return "";
    return result->args[index];
}

int console_arg_int(const CONSOLE_RESULT *result, int index) {
    if (index < 0 || index >= result->num_args)
        return 0;
    return console_str_to_int(result->args[index]);
}

float console_arg_float(const CONSOLE_RESULT *result, int index) {
    if (index < 0 || index >= result->num_args)
        return 0.0f;
    float value = (float)strtod(result->args[index], nullptr);
    // inf or NaN would reach float-to-int conversions in the callers.
    return std::isfinite(value) ? value : 0.0f;
}

int console_quote(char *buffer, int size, const char *text) {
    if (size <= 0)
        return -1;
    int n = 0;
    auto put = [&](char c) {
        if (n < size - 1)
            buffer[n] = c;
        n++;
    };
    put('"');
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == '\\' || c == '"')
            put('\\');
        put(c == '\n' || c == '\r' ? ' ' : c);
    }
    put('"');
    if (n > size - 1) {
        buffer[0] = 0;
        return -1;
    }
    buffer[n] = 0;
    return n;
}

// ---- executing lines ----

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Fills result->args from args_start against `params`; 0 on success, -1 on a missing required
// argument or an unterminated quoted string. In a segment cut at the buffer's end a quoted
// string ends where the cut is.
static int parse_args(CONSOLE_RESULT *result, const char *params, int cut) {
    char *p = result->args_start;
    int optional = 0;
    for (const char *letter = params; *letter; letter++) {
        if (*letter == '?') {
            optional = 1;
            continue;
        }
        while (is_space(*p))
            p++;
        if (!*p)
            return optional ? 0 : -1;
        if (result->num_args >= CONSOLE_MAX_ARGS)
            return 0;

        if (*p == '"') {
            p++;
            char *dst = p;
            result->args[result->num_args++] = p;
            while (*p != '"') {
                if (!*p && cut)
                    break;
                if (!*p)
                    return -1;
                // Only \\ and \" are escapes; a trailing backslash is plain text.
                if (*p == '\\' && (p[1] == '\\' || p[1] == '"'))
                    p++;
                *dst++ = *p++;
            }
            char *after = *p ? p + 1 : p;
            *dst = 0;
            p = after;
        } else {
            result->args[result->num_args++] = p;
            if (*letter == 'r')
                return 0;
            while (*p && !is_space(*p))
                p++;
            if (*p)
                *p++ = 0;
        }
        if (*letter == 'r')
            return 0;
    }
    return 0;
}

static void execute_segment(int stroke, const char *segment, size_t length) {
    CONSOLE_RESULT result;
    int cut = length > CONSOLE_MAX_LINE;
    if (cut)
        length = CONSOLE_MAX_LINE;
    memcpy(result.buffer, segment, length);
    result.buffer[length] = 0;
    result.num_args = 0;
    char line[CONSOLE_MAX_LINE + 1];   // the segment as it was, for a gate that keeps it
    line[0] = 0;
    if (gate_func)
        memcpy(line, result.buffer, length + 1);

    char *p = result.buffer;
    while (is_space(*p))
        p++;
    result.command = p;
    while (*p && !is_space(*p))
        p++;
    if (*p)
        *p++ = 0;
    result.args_start = p;

    CONSOLE_COMMAND *command = console_find_command(result.command);
    if (!command) {
        console_print("No such command: %s.", result.command);
        return;
    }
    if (result.command[0] == '+') {
        result.args[result.num_args++] = stroke ? "1" : "0";
    } else if (!stroke) {
        return;
    }
    if (parse_args(&result, command->params, cut) != 0) {
        console_print("Invalid arguments... Usage: %s %s", command->name, command->params);
        return;
    }
    if ((command->flags & CMD_NEEDS) && gate_func && !gate_func(command, line, gate_user))
        return;
    if (cut)
        console_print("%s: the line was cut at %d characters", command->name, CONSOLE_MAX_LINE);
    command->callback(&result, command->user);
}

void console_set_gate(CONSOLE_GATE_FUNC gate, void *user) {
    gate_func = gate;
    gate_user = user;
}

void console_run_line_stroke(int stroke, const char *line) {
    const char *p = line;
    while (p) {
        const char *start = p;
        const char *next = nullptr;
        int in_quotes = 0;
        for (;; p++) {
            char c = *p;
            if (!c)
                break;
            if (c == '\\') {
                // Inside quotes the scan skips exactly what the argument parser unescapes,
                // so both agree on where a quoted string ends ("a\\" closes after the \).
                if (p[1] == '"' || (in_quotes && p[1] == '\\'))
                    p++;
                continue;
            }
            if (c == '"') {
                in_quotes ^= 1;
            } else if (!in_quotes && c == ';') {
                next = p + 1;
                break;
            } else if (!in_quotes && c == '#') {
                break;
            }
        }
        execute_segment(stroke, start, (size_t)(p - start));
        p = next;
    }
}

void console_run_line(const char *line) { console_run_line_stroke(1, line); }

// ---- command files ----

struct EXEC_NODE {
    const char *path;
    const char *found;   // the path that opened, with "." and ".." folded
    EXEC_NODE *next;
};

static EXEC_NODE *exec_chain;
static int exec_depth;
static int exec_files;      // files run since the outermost one started, itself included
static int exec_overflow;   // set once a limit was hit; cleared at the outermost file

// Folds "./", "x/../" and repeated slashes, so other spellings of a running file are seen.
// Works in place: the output never runs ahead of the input.
static void fold_path(char *path) {
    const char *in = path;
    char *out = path;
    int absolute = *in == '/';
    char *base = path + absolute;   // components start here
    out = base;
    while (*in) {
        while (*in == '/')
            in++;
        const char *seg = in;
        while (*in && *in != '/')
            in++;
        size_t len = (size_t)(in - seg);
        if (len == 0 || (len == 1 && seg[0] == '.'))
            continue;
        if (len == 2 && seg[0] == '.' && seg[1] == '.') {
            char *last = out;
            while (last > base && last[-1] != '/')
                last--;
            int last_is_up = out - last == 2 && last[0] == '.' && last[1] == '.';
            if (out > base && !last_is_up) {
                out = last > base ? last - 1 : base;   // drop the component and its separator
                continue;
            }
            if (absolute)
                continue;   // "/.." is "/"
        }
        if (out > base)
            *out++ = '/';
        memmove(out, seg, len);
        out += len;
    }
    *out = 0;
}

static int unreadable_files;

int console_unreadable_files() { return unreadable_files; }

int console_run_file(const char *path) {
    char found[STORAGE_MAX_PATH];
    storage_find_path(found, sizeof(found), path, FILE_READ);
    fold_path(found);
    for (EXEC_NODE *node = exec_chain; node; node = node->next)
        if (strcmp(node->path, path) == 0 || (found[0] && strcmp(node->found, found) == 0))
            return 0;
    if (exec_overflow)
        return -1;
    if (exec_depth >= CONSOLE_MAX_EXEC_DEPTH) {
        exec_overflow = 1;
        sys_log("console", "exec depth exceeded");
        return -1;
    }
    // Files that run each other (or spellings of one that do not fold alike) are cut by the
    // chain only along one path; every order of them is a new chain, so the count is capped.
    if (exec_files >= CONSOLE_MAX_EXEC_FILES) {
        exec_overflow = 1;
        sys_log("console", "too many command files, stopped at '%s'", path);
        return -1;
    }

    // Something that is there but cannot be read is not a missing file: the caller must know,
    // or a server would start without the passwords it holds.
    char reason[STORAGE_MAX_PATH + 128];
    if (storage_check_read(path, reason, sizeof(reason)) < 0) {
        sys_log("console", "cannot read %s", reason);
        unreadable_files++;
        return -2;
    }
    SYS_FILE file = storage_open(path, FILE_READ);
    if (!file) {
        sys_log("console", "failed to open '%s'", path);
        return -1;
    }
    EXEC_NODE node = {path, found, exec_chain};
    exec_chain = &node;
    exec_depth++;
    exec_files++;
    sys_log("console", "executing '%s'", path);

    LINE_READER reader;
    line_reader_init(&reader, file);
    while (char *line = line_reader_get(&reader))
        console_run_line(line);
    sys_file_close(file);

    exec_depth--;
    exec_chain = node.next;
    if (exec_depth == 0) {
        exec_overflow = 0;
        exec_files = 0;
    }
    return 0;
}
