// Decoding ahead: the files start-up will load are decoded on worker threads while the main thread
// opens the window and uploads what is ready.
//
// The loaders name their files first (prefetch_add), then prefetch_start sets workers on them in
// that order. A loader takes a file's result (prefetch_take) where it would decode the file
// itself; while a worker is still on it the main thread decodes the next files as a worker would
// (a loaded machine starves workers), and a file no one has begun is left to the loader.
// So what loads, in which order and under which ids stays as it is without workers, and a file
// loaded twice decodes anew the second time. The log lines a worker's decode writes are kept and
// written by the main thread as it takes the result. prefetch_stop joins the workers and frees
// whatever nobody took. Decoders must be safe on any thread: no GL, no device, no shared state.
// Limits: 256 files between two stops; the main thread alone calls these.
#pragma once

// Decodes `name` into the record at `out`: 1 decoded, 0 failed (and logged why).
typedef int (*PREFETCH_DECODE)(const char *name, void *out);
// Frees what a successful decode put into the record.
typedef void (*PREFETCH_RELEASE)(void *out);

enum { PREFETCH_MAX_FILES = 256, PREFETCH_MAX_RECORD = 64 };

// Names a file for `decode`; ignored once workers run, when full, or for a record too large.
void prefetch_add(const char *name, PREFETCH_DECODE decode, PREFETCH_RELEASE release, int record_size);
// Starts up to `workers` threads on the named files (0: none, every loader decodes for itself).
void prefetch_start(int workers);
// 1 or 0 as `decode` returned, with the record in `out`; -1 when the caller is to decode it.
int prefetch_take(const char *name, PREFETCH_DECODE decode, void *out);
void prefetch_stop();
// The workers start-up uses on this machine: the cores but one, at most 4.
int prefetch_default_workers();
