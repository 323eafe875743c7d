// The options every Pindrel program answers alike, the way GNU programs do.
//
// An argument that begins with "--" is an option. "--help" prints the usage on standard output
// and "--version" the version texts, both ending the program with status 0; an option the program
// does not name prints the usage on standard error and ends it with status 2, as does a "-d" or
// "-f" without its value in a program that takes them. Every other argument (the value after "-d"
// or "-f" too) is left for the program to read as before.
// Limits: options take no values ("--name=value" is unknown unless named so).
#pragma once

#define PINDREL_VERSION "0.5.1"
#define PINDREL_NET_VERSION "0.5 b67d1f1a1eea234e"

struct CMDLINE_USAGE {
    const char *program;          // "pindrel-map"
    const char *synopsis;         // what follows the program name; more forms separated by "\n"
    const char *description;      // one sentence
    const char *details;          // lines after the description (arguments, examples); may be null
    const char *const *options;   // the program's own "--" options, null-terminated; may be null
    int engine_arguments;         // 1: "-d DIR" and "-f FILE" take a value
};

// -1 when the program goes on with its arguments; otherwise the exit status to end with now.
int cmdline_options(int argc, const char *const *argv, const CMDLINE_USAGE *usage);
// 1 when `option` ("--editor") is among the arguments.
int cmdline_has(int argc, const char *const *argv, const char *option);
// The usage text, for programs that refuse their arguments for reasons of their own (status 2).
void cmdline_usage_error(const CMDLINE_USAGE *usage);
