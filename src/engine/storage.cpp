/*
 * Turns a bare file name into full paths and opens, checks or lists them. Two static directory
 * strings, user_dir and data_dir, are the shared state: storage_init or the setters fill them,
 * every path is built from them, and an empty string means that place is skipped. Reads go through
 * read_candidates, which fixes the search order for opening, checking and finding alike, while
 * writes go through storage_user_path alone. The line reader at the end is independent of the
 * directories and only needs an open file.
 */
#include "engine/storage.h"

#include <cstdio>
#include <cstring>

static char user_dir[STORAGE_MAX_DIR];
static char data_dir[STORAGE_MAX_DIR];

// "dir/name" into buffer; 0, or -1 (buffer "") when it does not fit.
static int join_path(char *buffer, int size, const char *dir, const char *name) {
    // snprintf returns the length the whole path needs, so n >= size means it was cut. With size
    // 8, a path of 7 characters fits and one of 8 is refused, as its terminator has no room.
    int n = snprintf(buffer, (size_t)size, "%s/%s", dir, name);
    if (n < 0 || n >= size) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

// Creates every missing parent first, as a fresh home may not have the per-user data folder yet.
static int make_dirs(const char *path) {
    char partial[STORAGE_MAX_DIR];
    sys_str_copy(partial, path, sizeof(partial));
    // Starts at the second character so that the leading slash of an absolute path is not cut to
    // an empty name. For "/home/a/b" this makes "/home", then "/home/a", and the final call makes
    // the whole path.
    for (char *p = partial + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        // The result for a parent is ignored; only the last directory decides whether make_dirs
        // succeeded.
        sys_make_dir(partial);
        *p = '/';
    }
    return sys_make_dir(partial);
}

int storage_init(const char *appname) {
    user_dir[0] = 0;
    char path[STORAGE_MAX_DIR];
    if (sys_storage_path(appname, path, sizeof(path)) != 0 || !path[0]) {
        sys_log("engine", "no user directory found, settings and files cannot be saved");
        return -1;
    }
    if (make_dirs(path) != 0) {
        sys_log("engine", "failed to create user directory '%s'", path);
        sys_str_copy(user_dir, path, sizeof(user_dir));
        return -1;
    }
    sys_str_copy(user_dir, path, sizeof(user_dir));
    static const char *const subdirs[] = {"screenshots", "maps", "downloadedmaps", "demos"};
    for (const char *sub : subdirs) {
        char subdir[STORAGE_MAX_PATH];
        // Best effort: a sub-directory that cannot be made does not change the result of
        // storage_init.
        if (join_path(subdir, sizeof(subdir), user_dir, sub) == 0)
            sys_make_dir(subdir);
    }
    return 0;
}

static int set_dir(char *dir, const char *path) {
    // The length is tested before the copy so that a long path clears the place instead of naming
    // a shorter, different directory. 511 characters fit, 512 do not.
    if (strlen(path) >= STORAGE_MAX_DIR) {
        dir[0] = 0;
        return -1;
    }
    sys_str_copy(dir, path, STORAGE_MAX_DIR);
    return 0;
}

int storage_set_user_dir(const char *path) { return set_dir(user_dir, path); }

int storage_set_data_dir(const char *path) { return set_dir(data_dir, path); }

const char *storage_user_dir() { return user_dir; }

const char *storage_data_dir() { return data_dir; }

char *storage_user_path(const char *name, char *buffer, int size) {
    if (size <= 0)
        return nullptr;
    if (!user_dir[0]) {
        buffer[0] = 0;
        return nullptr;
    }
    return join_path(buffer, size, user_dir, name) == 0 ? buffer : nullptr;
}

// The read candidates in search order; returns how many were built.
static int read_candidates(const char *name, char paths[3][STORAGE_MAX_PATH]) {
    // count moves on only when a path was built, so a candidate that does not fit leaves its slot
    // to the next one and the array has no gaps.
    int count = 0;
    if (strlen(name) < STORAGE_MAX_PATH)
        sys_str_copy(paths[count++], name, STORAGE_MAX_PATH);
    if (user_dir[0] && join_path(paths[count], STORAGE_MAX_PATH, user_dir, name) == 0)
        count++;
    if (data_dir[0] && join_path(paths[count], STORAGE_MAX_PATH, data_dir, name) == 0)
        count++;
    return count;
}

SYS_FILE storage_open(const char *name, int mode) {
    if (mode == FILE_WRITE) {
        char path[STORAGE_MAX_PATH];
        if (!storage_user_path(name, path, sizeof(path)))
            return nullptr;
        return sys_file_open(path, FILE_WRITE);
    }
    char paths[3][STORAGE_MAX_PATH];
    int count = read_candidates(name, paths);
    // The reason text is thrown away here, so a tiny buffer is enough.
    char reason[8];
    // A candidate that is unreadable or fails to open is passed over, and the search goes on to
    // the next place.
    for (int i = 0; i < count; i++)
        if (sys_file_check_readable(paths[i], reason, sizeof(reason)) == 0)
            if (SYS_FILE file = sys_file_open(paths[i], FILE_READ))
                return file;
    return nullptr;
}

int storage_check_read(const char *name, char *reason, int reason_size) {
    char paths[3][STORAGE_MAX_PATH];
    int count = read_candidates(name, paths);
    for (int i = 0; i < count; i++) {
        char why[128] = "";
        int status = sys_file_check_readable(paths[i], why, sizeof(why));
        // Only "not there" moves on to the next place. Unlike storage_open, an unreadable file
        // ends the search here, so it is reported rather than hidden by a readable one further
        // down.
        if (status == 1)
            continue;
        if (status < 0)
            sys_str_format(reason, reason_size, "'%s': %s", paths[i], why);
        return status;
    }
    return 1;
}

int storage_find_path(char *buffer, int size, const char *name, int mode) {
    if (size <= 0)
        return -1;
    // Emptied first, so each later failure leaves the caller with "".
    buffer[0] = 0;
    if (mode == FILE_WRITE)
        return storage_user_path(name, buffer, size) ? 0 : -1;
    char paths[3][STORAGE_MAX_PATH];
    int count = read_candidates(name, paths);
    char reason[8];
    for (int i = 0; i < count; i++) {
        // Checked, not opened: opening a FIFO would block.
        if (sys_file_check_readable(paths[i], reason, sizeof(reason)) != 0)
            continue;
        // Fails rather than trying the next place, which would name another file than storage_open
        // uses.
        if ((int)strlen(paths[i]) >= size)
            return -1;
        sys_str_copy(buffer, paths[i], size);
        return 0;
    }
    return -1;
}

void storage_list_dir(int types, const char *path, SYS_DIR_CALLBACK callback, void *user) {
    char full[STORAGE_MAX_PATH];
    // STORAGE_ALL is -1, with every bit set, so it passes all three tests.
    if (types & STORAGE_CWD)
        sys_dir_list(path, callback, user);
    if ((types & STORAGE_USER) && user_dir[0] && join_path(full, sizeof(full), user_dir, path) == 0)
        sys_dir_list(full, callback, user);
    if ((types & STORAGE_DATA) && data_dir[0] && join_path(full, sizeof(full), data_dir, path) == 0)
        sys_dir_list(full, callback, user);
}

int storage_is_safe_name(const char *text) {
    size_t length = strlen(text);
    // ".." is refused anywhere in the name, so "a..b" fails too.
    if (length == 0 || length > 127 || text[0] == '.' || strstr(text, ".."))
        return 0;
    for (const char *p = text; *p; p++) {
        // As unsigned, bytes from 128 up are above 126 whether or not char is signed, so UTF-8
        // names are refused.
        unsigned char c = (unsigned char)*p;
        if (c < 32 || c > 126 || c == '/' || c == '\\' || c == ':')
            return 0;
    }
    return 1;
}

// ---- line reader ----

void line_reader_init(LINE_READER *reader, SYS_FILE file) {
    // Equal positions mean nothing is buffered, which makes the first line_reader_get read from
    // the file.
    reader->buffer_pos = 0;
    reader->buffer_end = 0;
    reader->buffer_max_size = sizeof(reader->buffer);
    reader->file = file;
}

char *line_reader_get(LINE_READER *reader) {
    char *buffer = reader->buffer;
    unsigned line_start = reader->buffer_pos;
    for (;;) {
        // The scan ran out of data in mid-line. The unfinished line moves to the front and the
        // read appends to it: with line_start 4000 and buffer_end 4095, 95 bytes move and 4000 are
        // free. buffer_pos resumes at length, so no byte is scanned twice.
        if (reader->buffer_pos >= reader->buffer_end) {
            unsigned length = reader->buffer_end - line_start;
            if (length > 0 && line_start > 0)
                memmove(buffer, buffer + line_start, length);
            line_start = 0;
            reader->buffer_pos = reader->buffer_end = length;
            // One byte stays free for the terminator: a full buffer is one piece of the line.
            unsigned room = reader->buffer_max_size - 1 - length;
            if (room == 0) {
                buffer[length] = 0;
                reader->buffer_pos = reader->buffer_end = 0;
                return buffer;
            }
            unsigned got = sys_file_read(reader->file, buffer + length, room);
            // A last line without a line end is still returned; the next call then finds nothing
            // left and returns null.
            if (got == 0) {
                if (length == 0)
                    return nullptr;
                buffer[length] = 0;
                reader->buffer_pos = reader->buffer_end = 0;
                return buffer;
            }
            reader->buffer_end = length + got;
        }
        char c = buffer[reader->buffer_pos];
        if (c == '\n' || c == '\r') {
            // The terminator overwrites the line end and buffer_pos steps past it, ready for the
            // next call.
            buffer[reader->buffer_pos++] = 0;
            return buffer + line_start;
        }
        reader->buffer_pos++;
    }
}
