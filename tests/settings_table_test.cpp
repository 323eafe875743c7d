// The settings a client registers, captured as the console sees them: for every variable its
// place, name, kind, default, range or size, and flags, against the table kept beside the tests.
// Whichever layer declares a variable, a user's settings and "settings.cfg" must not change.
// PINDREL_WRITE_SETTINGS_TABLE=FILE writes the table found, for a deliberate change.
#include "engine/client/game_export.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string last_output;
void capture(const char *text, void *user) { last_output = text; }

std::string value_of(const std::string &name) {
    last_output.clear();
    console_run_line(name.c_str());
    return last_output.rfind("Value: ", 0) == 0 ? last_output.substr(7) : "(no value: " + last_output + ")";
}

void collect(const char *name, void *user) { ((std::vector<std::string> *)user)->push_back(name); }

// One line per variable in registration order (the console lists newest first).
std::vector<std::string> dump_variables() {
    std::vector<std::string> names;
    console_list_matching("", CMD_SAVE | CMD_CLIENT | CMD_SERVER, collect, &names);
    std::vector<std::string> lines;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const CONSOLE_COMMAND *command = console_find_command(it->c_str());
        bool is_int = command->callback == config_int_command;
        if (!is_int && command->callback != config_str_command)
            continue;
        EXPECT_TRUE(command->help && command->help[0]) << *it << " has no help text";
        std::ostringstream line;
        line << *it << " " << (is_int ? "int" : "str") << " default=" << value_of(*it);
        if (is_int) {
            console_run_line((*it + " -2147483648").c_str());
            std::string low = value_of(*it);
            console_run_line((*it + " 2147483647").c_str());
            std::string high = value_of(*it);
            line << " range=" << (low == "-2147483648" && high == "2147483647" ? "any" : low + ".." + high);
        } else {
            console_run_line((*it + " " + std::string(3000, 'x')).c_str());
            line << " size=" << value_of(*it).size() + 2;   // typed text keeps size - 2
        }
        line << " flags=" << command->flags;
        lines.push_back(line.str());
    }
    config_reset_defaults();
    return lines;
}

TEST(SettingsTable, EveryVariableKeepsItsPlaceDefaultRangeAndFlagsAndHasHelp) {
    config_register_commands();
    gameclient_export()->register_commands();
    editor_export()->register_commands();
    config_reset_defaults();
    console_set_output(capture, nullptr);
    std::vector<std::string> lines = dump_variables();
    console_set_output(nullptr, nullptr);

    if (getenv("PINDREL_WRITE_SETTINGS_TABLE")) {
        std::ofstream out(getenv("PINDREL_WRITE_SETTINGS_TABLE"));
        for (auto &line : lines)
            out << line << "\n";
    }
    std::ifstream file(std::string(PINDREL_SOURCE_DIR) + "/tests/data/settings_table.txt");
    ASSERT_TRUE(file) << "no settings table";
    std::vector<std::string> expected;
    for (std::string line; std::getline(file, line);)
        expected.push_back(line);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i], expected[i]) << "variable " << i;
}

}   // namespace
