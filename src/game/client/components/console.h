// The drop-down console over the game and the menus, in two instances: the local one runs lines
// in the program's console and shows what it and the log print; the remote one sends lines to
// the server's remote console and shows what the server answers.
//
// Both keep a history of typed lines and a backlog of output in recycling ring buffers, complete
// command names with tab and show the help of the command being typed. Until the remote console
// is authorised, the line typed into it is the password: it is drawn masked, never completed,
// never kept in the history and never written to the backlog or the log, and its buffer is
// zeroed once it is sent.
// Limits: 64 KiB of history and 64 KiB of backlog per instance; output lines are cut to 255 bytes.
#pragma once
#include <cstdint>

#include "engine/console.h"
#include "game/client/component.h"
#include "game/client/lineinput.h"

struct RINGBUFFER;

enum { CONSOLE_LOCAL = 0, CONSOLE_REMOTE = 1 };
enum { CONSOLE_CLOSED = 0, CONSOLE_OPENING = 1, CONSOLE_OPEN = 2, CONSOLE_CLOSING = 3 };
enum { CONSOLE_RING_SIZE = 65536, CONSOLE_MAX_BACKLOG_LINE = 255 };

struct CONSOLE_INSTANCE {
    alignas(16) unsigned char history_data[CONSOLE_RING_SIZE];
    alignas(16) unsigned char backlog_data[CONSOLE_RING_SIZE];
    RINGBUFFER *history;
    RINGBUFFER *backlog;
    char *history_entry;   // the entry shown while browsing, or null
    LINE_INPUT input;
    int type;
    int completion_flags;
    char completion_buffer[128];
    int completion_chosen;   // -1 when not completing
    int completion_count;
    const CONSOLE_COMMAND *help_command;
    int backlog_scroll;   // lines scrolled back from the newest

    void init(int console_type);
    void print(const char *text);
    void on_input(const INPUT_EVENT &event);
    // True while a typed line would go out as the remote console's password.
    bool password_mode() const;
    const char *prompt() const;

private:
    void execute(const char *line);
    void complete();
    void refresh_completion_and_help();
};

class CONSOLE : public COMPONENT {
public:
    CONSOLE();
    void register_commands() override;
    void reset() override {}
    void render() override;
    void handle_message(int msg_type, const void *msg) override {}
    bool handle_input(const INPUT_EVENT &event) override;

    void print_to(int type, const char *text);   // a type other than 0 or 1 prints nothing
    void toggle(int type);

    CONSOLE_INSTANCE instances[2];
    int console_type = CONSOLE_LOCAL;
    int console_state = CONSOLE_CLOSED;
    float state_change_end = 0.0f;
    float state_change_duration = 0.1f;
    float time_now() const;   // seconds on the console's own clock

private:
    int64_t clock_start_ = 0;
};
