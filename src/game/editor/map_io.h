// Map files in and out of the editor's model: load, safe save, append and the legacy import.
//
// A load parses the whole file into a map of its own and checks every item, count, index and
// size against the file before anything is taken; only a file that parses completely replaces
// the caller's map, so a bad or missing file never costs the map being edited. A save writes a
// staging file beside the target, reads it back through the same loader, compares it with the
// map in memory and only then renames it over the target: whatever fails, the old file stays.
// Every failure comes back with a reason for the status line.
// Limits: see editor_map.h; names of external images must pass storage_is_safe_name.
#pragma once
#include <vector>

class EDITOR_MAP;

enum { MAP_IO_MAX_ERROR = 256 };

struct MAP_IO_RESULT {
    char error[MAP_IO_MAX_ERROR];   // "" on success
};

// `path` is opened as datafile_open does (the name itself, then the user and data directories).
// External images are decoded from "mapres/<name>.png" when `decode_external` is set.
// 0 with `map` replaced, or -1 with `map` untouched and the reason in `result`.
int editor_map_load(EDITOR_MAP *map, const char *path, int decode_external, MAP_IO_RESULT *result);
// `path` is a file system path. 0, or -1 with the old file kept and the reason in `result`.
// Recomputes the opaque tile flags of the images and layers as the file stores them.
int editor_map_save(EDITOR_MAP *map, const char *path, MAP_IO_RESULT *result);
// What a save writes of the derived tile flags, applied to the map itself (the save does it too).
void editor_map_prepare_flags(EDITOR_MAP *map);
// Loads `path` on the side and appends its images, envelopes and groups: 0, or -1 with
// nothing appended.
int editor_map_append(EDITOR_MAP *map, const char *path, int decode_external, MAP_IO_RESULT *result);
