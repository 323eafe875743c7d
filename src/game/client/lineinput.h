// A one-line text editor over a fixed buffer: the chat and the console type into it.
//
// Characters arrive as the one-byte (Latin-1) characters the input layer decodes from typed
// UTF-8, so one byte is one character to the caret and to backspace; everything that shows or
// sends the text takes any bytes.
// Limits: at most 255 bytes of text.
#pragma once

struct INPUT_EVENT;

enum { LINE_INPUT_MAX = 255 };

struct LINE_INPUT {
    char buffer[LINE_INPUT_MAX + 1];   // always terminated
    int length;
    int cursor;   // 0..length
};

void line_input_clear(LINE_INPUT *input);                   // zero-fills, so nothing typed lingers in memory
void line_input_set(LINE_INPUT *input, const char *text);   // keeps the first 255 bytes
void line_input_process(LINE_INPUT *input, const INPUT_EVENT &event);
inline const char *line_input_text(const LINE_INPUT *input) { return input->buffer; }
inline int line_input_length(const LINE_INPUT *input) { return input->length; }
inline int line_input_cursor(const LINE_INPUT *input) { return input->cursor; }
