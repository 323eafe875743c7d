/*
 * Edits the text of a LINE_INPUT at its caret: an event's printable character goes in first, then
 * its key press, if it has one, deletes or moves the caret. The text stays terminated and the
 * caret stays within 0..length.
 */
#include "game/client/lineinput.h"

#include <cstring>

#include "base/system.h"
#include "engine/client/input.h"

void line_input_clear(LINE_INPUT *input) {
    sys_zero_bytes(input->buffer, sizeof(input->buffer));
    input->length = 0;
    input->cursor = 0;
}

void line_input_set(LINE_INPUT *input, const char *text) {
    sys_str_copy(input->buffer, text, sizeof(input->buffer));
    input->length = (int)strlen(input->buffer);
    input->cursor = input->length;
}

void line_input_process(LINE_INPUT *input, const INPUT_EVENT &event) {
    // With the caret past the length, the byte counts below could go negative and become huge as
    // size_t.
    if (input->cursor > input->length)
        input->cursor = input->length;

    unsigned char c = event.ch;
    // A full buffer drops the new character and keeps the tail.
    if ((c >= 32 || (c & 0x80)) && c != 127 && input->length < LINE_INPUT_MAX &&
        input->cursor < LINE_INPUT_MAX) {
        // The extra byte is the terminator: in "abc" with the caret at 1, "bc" and the terminator
        // move up one.
        sys_move_bytes(input->buffer + input->cursor + 1, input->buffer + input->cursor,
                       (size_t)(input->length - input->cursor + 1));
        input->buffer[input->cursor] = (char)c;
        input->cursor++;
        input->length++;
    }

    if (!(event.flags & INPFLAG_PRESS))
        return;
    switch (event.key) {
    case KEY_BACKSPACE:
        if (input->cursor > 0) {
            sys_move_bytes(input->buffer + input->cursor - 1, input->buffer + input->cursor,
                           (size_t)(input->length - input->cursor + 1));
            input->cursor--;
            input->length--;
        }
        break;
    case KEY_DELETE:
        if (input->cursor < input->length) {
            // The count covers the terminator but not the deleted character.
            sys_move_bytes(input->buffer + input->cursor, input->buffer + input->cursor + 1,
                           (size_t)(input->length - input->cursor));
            input->length--;
        }
        break;
    case KEY_LEFT:
        if (input->cursor > 0)
            input->cursor--;
        break;
    case KEY_RIGHT:
        if (input->cursor < input->length)
            input->cursor++;
        break;
    case KEY_HOME:
        input->cursor = 0;
        break;
    case KEY_END:
        input->cursor = input->length;
        break;
    }
}
