// Storage: where every file the program reads or writes lives.
//
// Three places: the working directory, the per-user directory (writable, created at start-up
// with "screenshots", "maps", "downloadedmaps" and "demos") and the data directory (read-only
// assets). Reading searches them in that order and takes the first file that opens; writing
// only ever goes to the user directory. A path that does not fit is an error, never cut, so a
// long name can never open a different file.
// Names that come from outside (a server, a map, a demo) must pass storage_is_safe_name before
// they become part of a path; names the local user types (exec, record, play) are free.
// Limits: directories of at most 511 characters, built paths of at most 1023.
#pragma once
#include "base/system.h"

enum {
    STORAGE_USER = 1,
    STORAGE_CWD = 2,
    STORAGE_DATA = 4,
    STORAGE_ALL = -1,
    STORAGE_MAX_DIR = 512,   // bytes, terminator included
    STORAGE_MAX_PATH = 1024,
};

// Finds the user directory for `appname` (sys_storage_path) and creates it (0700) with its
// sub-directories. Returns 0, or -1 when there is none or it cannot be created (logged): then
// nothing can be written and reading skips the user place.
int storage_init(const char *appname);
// Tests and tools point the places anywhere; "" means "none". A path of 512 characters or more
// does not fit: the place becomes "none" and -1 is returned.
int storage_set_user_dir(const char *path);
int storage_set_data_dir(const char *path);
const char *storage_user_dir();   // "" when there is none
const char *storage_data_dir();

// "user_dir/name" into buffer; returns buffer, or null (buffer "") when there is no user
// directory or the path does not fit.
char *storage_user_path(const char *name, char *buffer, int size);

// FILE_WRITE: the user-directory path only. FILE_READ: `name` as given (working directory or
// absolute), then the user directory, then the data directory. Null when none opens.
SYS_FILE storage_open(const char *name, int mode);
// The same search without keeping the file: the path that would be used. Returns 0, or -1
// with an empty buffer when nothing opens (or there is no user directory to write to).
int storage_find_path(char *buffer, int size, const char *name, int mode);

// Whether a FILE_READ of `name` can be trusted to mean what the operator gave: 0 the first place
// that holds `name` has a readable file, 1 no place holds it, -1 the first place that holds it
// has something unreadable (a directory, a FIFO, no permission; `reason` says which and why).
int storage_check_read(const char *name, char *reason, int reason_size);

// Lists `path` in the working, user and data directory (in that order, as selected by the
// STORAGE_* bits); a name present in two places is reported twice.
void storage_list_dir(int types, const char *path, SYS_DIR_CALLBACK callback, void *user);

// 1 when `text` may be used as one file name from outside: 1..127 printable ASCII
// characters, no "/", "\", ":", no leading "." and no "..". 0 otherwise.
int storage_is_safe_name(const char *text);

// Reads a text file line by line; "\n" and "\r" each end a line (so CR LF gives an empty line
// between). A line longer than the buffer comes back in pieces of 4095 characters.
struct LINE_READER {
    char buffer[4096];
    unsigned buffer_pos;
    unsigned buffer_end;
    unsigned buffer_max_size;
    SYS_FILE file;   // owned by the caller
};

void line_reader_init(LINE_READER *reader, SYS_FILE file);
// The next line, terminated, inside reader->buffer (valid until the next call); null at the end.
char *line_reader_get(LINE_READER *reader);
