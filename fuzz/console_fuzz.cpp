// Any bytes, run as a console line (both strokes) and as a command file through the line
// reader: nothing reads or writes out of bounds, every argument fits one segment, and any text
// quoted with console_quote reads back as exactly one argument.
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static const char *const fuzz_file = "console_fuzz.cfg";
static std::string last_arg;

static void check_args(const CONSOLE_RESULT *result, void *user) {
    if (result->num_args < 0 || result->num_args > CONSOLE_MAX_ARGS)
        abort();
    for (int i = 0; i < result->num_args; i++)
        if (strlen(console_arg_str(result, i)) > CONSOLE_MAX_LINE)
            abort();
    last_arg = console_arg_str(result, 0);
}

// Shadows the real exec: only ever the fuzz file, so nesting is exercised without touching others.
static void run_fuzz_file(const CONSOLE_RESULT *result, void *user) {
    check_args(result, user);
    console_run_file(fuzz_file);
}

static std::string many = "?" + std::string(40, 's');
static CONSOLE_COMMAND commands[] = {
    {"f_s", "s", CMD_CLIENT, check_args, nullptr, "", nullptr},
    {"f_r", "r", CMD_CLIENT, check_args, nullptr, "", nullptr},
    {"f_mix", "s?ifr", CMD_CLIENT, check_args, nullptr, "", nullptr},
    {"+f_plus", "", CMD_CLIENT, check_args, nullptr, "", nullptr},
    {"f_many", many.c_str(), CMD_CLIENT, check_args, nullptr, "", nullptr},
    {"exec", "r", CMD_CLIENT, run_fuzz_file, nullptr, "", nullptr},
};

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    config_register_commands();
    for (CONSOLE_COMMAND &c : commands)
        console_add_command(&c);
    storage_set_user_dir("");
    storage_set_data_dir("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    console_run_line_stroke(1, text.c_str());
    console_run_line_stroke(0, text.c_str());

    SYS_FILE file = sys_file_open(fuzz_file, FILE_WRITE);
    if (file) {
        sys_file_write(file, data, (unsigned)size);
        sys_file_close(file);
        console_run_file(fuzz_file);
    }

    std::string plain = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
    char quoted[CONSOLE_MAX_LINE];
    if (console_quote(quoted, sizeof(quoted), plain.c_str()) > 0 && strlen(quoted) <= CONSOLE_MAX_LINE - 4) {
        last_arg.clear();
        console_run_line((std::string("f_s ") + quoted).c_str());
        if (last_arg != plain)
            abort();
    }
    config_reset_defaults();
    return 0;
}
