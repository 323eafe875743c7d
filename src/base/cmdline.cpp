/*
 * Answers the options shared by a family of programs and checks other "--" arguments against a
 * table each program supplies. cmdline_options walks the arguments from left to right and the
 * first one that settles the matter decides the result: "--help --bogus" prints the help and gives
 * 0, "--bogus --help" gives 2. Nothing here ends the process; the caller acts on the status it
 * gets.
 */
#include "base/cmdline.h"

#include <cstdio>
#include <cstring>

static void print_usage(FILE *out, const CMDLINE_USAGE *usage) {
    const char *form = usage->synopsis;
    const char *lead = "Usage: ";
    for (;;) {
        // Each form is printed in place by its length, without a copy: "a\nb" gives "Usage: prog
        // a", then "   or: prog b". An empty synopsis still prints one line.
        const char *end = strchr(form, '\n');
        int length = end ? (int)(end - form) : (int)strlen(form);
        fprintf(out, "%s%s %.*s\n", lead, usage->program, length, form);
        if (!end)
            break;
        form = end + 1;
        lead = "   or: ";
    }
    fprintf(out, "%s\n\n", usage->description);
    if (usage->details)
        fprintf(out, "%s\n", usage->details);
    if (usage->engine_arguments)
        fprintf(out, "  -d DIR       use DIR as the data directory\n"
                     "  -f FILE      run the console commands in FILE\n");
    fprintf(out, "  --help       show this help and exit\n"
                 "  --version    show the version and exit\n");
}

void cmdline_usage_error(const CMDLINE_USAGE *usage) { print_usage(stderr, usage); }

int cmdline_has(int argc, const char *const *argv, const char *option) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], option) == 0)
            return 1;
    return 0;
}

int cmdline_options(int argc, const char *const *argv, const CMDLINE_USAGE *usage) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (usage->engine_arguments && (strcmp(arg, "-d") == 0 || strcmp(arg, "-f") == 0)) {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s: option '%s' requires an argument\n", usage->program, arg);
                print_usage(stderr, usage);
                return 2;
            }
            // Steps over the value, so in "-f --help" the second word is a file name and not a
            // request for help.
            i++;
            continue;
        }
        if (strncmp(arg, "--", 2) != 0)
            continue;
        if (strcmp(arg, "--help") == 0) {
            print_usage(stdout, usage);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("%s %s\nnetwork version %s\n", usage->program, PINDREL_VERSION, PINDREL_NET_VERSION);
            return 0;
        }
        int known = 0;
        for (const char *const *o = usage->options; o && *o; o++)
            known |= strcmp(arg, *o) == 0;
        if (!known) {
            fprintf(stderr, "%s: unrecognized option '%s'\n", usage->program, arg);
            print_usage(stderr, usage);
            return 2;
        }
    }
    return -1;
}
