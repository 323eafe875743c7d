/*
 * Checks that settings change through console lines, stay within their ranges and survive a save
 * and a reload. The tests run lines through the console, then look at the global config structs,
 * the captured console output and the captured log. Saving goes through a temporary file that
 * takes the place of settings.cfg only when everything was written, and the last test breaks that
 * path at several points. Each test starts from default values and a user directory of its own.
 */
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::vector<std::string> output;
static std::vector<std::string> log_lines;
static void capture_output(const char *text, void *user) { output.push_back(text); }
static void capture_log(const char *line) { log_lines.push_back(line); }

class Config : public testing::Test {
protected:
    SCRATCH_DIR dir;
    void SetUp() override {
        // Commands and the log sink live as long as the process, while a fixture object lives for
        // one test. They are therefore registered once, and the rest is set again each time.
        static bool registered = false;
        if (!registered) {
            config_register_commands();
            sys_log_add_sink(capture_log);
            registered = true;
        }
        config_reset_defaults();
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir("");
        console_set_output(capture_output, nullptr);
        output.clear();
        log_lines.clear();
    }
    void TearDown() override { console_set_output(nullptr, nullptr); }

    // The order matters: open, the variables, further lines, then close. Write errors show up only
    // in the result of the close, so that is what a caller has to check.
    int save() {
        if (config_open_for_save() != 0)
            return -1;
        config_save();
        config_write_line("add_favorite 1.2.3.4:8303");
        return config_close_save();
    }
    int logged(const std::string &text) {
        int n = 0;
        for (auto &line : log_lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
};

// A number is read first and clamped second: 99999999999 saturates to INT_MAX and then becomes
// 100000 for ui_scale, but stays INT_MAX for snd_rate, which has no range. Text without leading
// digits reads as 0, and 0xff stops at the x and is 0 as well.
TEST_F(Config, IntegersAreClampedIntoTheirRange) {
    struct {
        const char *line;
        const int *field;
        int value;
    } cases[] = {
        {"cl_predict 5", &game_config.cl_predict, 1},
        {"cl_predict -3", &game_config.cl_predict, 0},
        {"cl_predict abc", &game_config.cl_predict, 0},
        {"ui_scale 0", &game_config.ui_scale, 1},
        {"ui_scale 99999999999", &game_config.ui_scale, 100000},
        {"gfx_color_depth 32", &game_config.gfx_color_depth, 24},
        {"snd_rate 44100", &client_config.snd_rate, 44100},
        {"snd_rate 99999999999", &client_config.snd_rate, INT_MAX},   // "any": saturated, not clamped
        {"snd_rate -99999999999", &client_config.snd_rate, INT_MIN},
        {"snd_device -1", &client_config.snd_device, -1},
        {"player_color_body 0xff", &game_config.player_color_body, 0},
    };
    for (auto &c : cases) {
        config_reset_defaults();
        console_run_line(c.line);
        EXPECT_EQ(*c.field, c.value) << c.line;
    }
    // A clamp says what it did; a value in range says nothing.
    output.clear();
    console_run_line("cl_predict 5");
    console_run_line("cl_predict 1");
    EXPECT_EQ(output, std::vector<std::string>{"cl_predict 5 is out of range (0..1), using 1"});
}

TEST_F(Config, BareNamePrintsAndChangesNothing) {
    console_run_line("cl_predict");
    console_run_line("player_name");
    EXPECT_EQ(output, (std::vector<std::string>{"Value: 1", "Value: nameless pib"}));
    EXPECT_EQ(game_config.cl_predict, 1);
    EXPECT_STREQ(client_config.cl_version_server, "version.pindrel.invalid");
}

TEST_F(Config, StringsKeepSizeMinusTwo) {
    console_run_line(("player_name " + std::string(40, 'n')).c_str());
    EXPECT_EQ(std::string(client_config.player_name), std::string(30, 'n'));
    // Without quotes the rest of the line is still one value, and the two spaces inside it are
    // kept.
    console_run_line("player_name a b  c");
    EXPECT_STREQ(client_config.player_name, "a b  c");
}

TEST_F(Config, SavesOnlySavedVariablesWithCrLf) {
    ASSERT_EQ(save(), 0);
    std::string text = scratch_read(dir / "settings.cfg");
    EXPECT_EQ(text.rfind("cl_predict 1\r\ncl_nameplates 1\r\ncl_nameplates_always 0\r\n", 0), 0u);
    EXPECT_EQ(access((dir / "settings.cfg.tmp").c_str(), F_OK), -1);

    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at LF and requires a CR before it. The check that end is past start also keeps end -
    // 1 inside the current line.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ASSERT_GT(end, start) << "empty line at " << start;
        EXPECT_EQ(text[end - 1], '\r') << "line ending at " << end;
        lines.push_back(text.substr(start, end - 1 - start));
    }
    EXPECT_EQ(start, text.size());   // the file ends with a line end
    EXPECT_EQ(lines.back(), "add_favorite 1.2.3.4:8303");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "clan_name \"\""), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "player_name \"nameless pib\""), lines.end());
    for (auto &line : lines) {
        std::string name = line.substr(0, line.find(' '));
        if (name == "add_favorite")
            continue;
        CONSOLE_COMMAND *command = console_find_command(name.c_str());
        ASSERT_NE(command, nullptr) << line;
        EXPECT_TRUE(command->flags & CMD_SAVE) << line;
    }
    // The line break in front and the space behind make this match whole names only; otherwise
    // password would also be found within sv_rcon_password.
    for (const char *absent : {"password", "cl_editor", "cl_eventthread", "inp_grab", "debug", "dbg_stress",
                               "sv_rcon_password", "sv_name"})
        EXPECT_EQ(text.find(std::string("\n") + absent + " "), std::string::npos) << absent;
}

// The texts hold characters the console treats specially. Written without quoting, the first name
// would end at its semicolon and run a logfile command, which is why config.logfile must still be
// empty. The reset before the reload makes sure the values come from the file, and a second save
// must give the same bytes.
TEST_F(Config, SavedStringsRoundTrip) {
    const char *names[] = {"x;logfile autoexec.cfg", "a#b", "\"quoted\"", "back\\", " lead"};
    const char *skins[] = {"sk\"in\\", "", "; exec evil.cfg", "#", "plain"};
    for (int i = 0; i < 5; i++) {
        sys_str_copy(client_config.player_name, names[i], sizeof(client_config.player_name));
        sys_str_copy(game_config.player_skin, skins[i], sizeof(game_config.player_skin));
        client_config.snd_rate = 44100 + i;
        game_config.ui_scale = 1;
        ASSERT_EQ(save(), 0);
        std::string first = scratch_read(dir / "settings.cfg");

        config_reset_defaults();
        output.clear();
        ASSERT_EQ(console_run_file((dir / "settings.cfg").c_str()), 0);
        EXPECT_STREQ(client_config.player_name, names[i]);
        EXPECT_STREQ(game_config.player_skin, skins[i]);
        EXPECT_EQ(client_config.snd_rate, 44100 + i);
        EXPECT_EQ(game_config.ui_scale, 1);
        EXPECT_STREQ(config.logfile, "");
        // Only the empty lines between CR and LF complain (add_favorite is not registered here).
        for (auto &line : output)
            EXPECT_TRUE(line == "No such command: ." || line == "No such command: add_favorite.") << line;

        ASSERT_EQ(save(), 0);
        EXPECT_EQ(scratch_read(dir / "settings.cfg"), first) << names[i];
    }
}

TEST_F(Config, FailedSaveKeepsTheOldFile) {
    scratch_write(dir / "settings.cfg", "player_name old\r\n");
    game_config.cl_predict = 0;

    // The user directory is missing.
    storage_set_user_dir((dir / "gone").c_str());
    EXPECT_EQ(save(), -1);
    config_write_line("ignored when nothing is open");
    // Closing without an open file fails too, but adds no second log line.
    EXPECT_EQ(config_close_save(), -1);
    EXPECT_EQ(logged("failed to save settings"), 1);
    storage_set_user_dir(dir.path.c_str());

    // "settings.cfg" cannot be replaced (a non-empty directory stands in the way).
    SCRATCH_DIR other;
    storage_set_user_dir(other.path.c_str());
    // A rename cannot put a file in place of a directory, so this save fails at its last step and
    // has to remove its temporary file.
    mkdir((other / "settings.cfg").c_str(), 0700);
    scratch_write(other / "settings.cfg/keep", "x");
    EXPECT_EQ(save(), -1);
    EXPECT_EQ(access((other / "settings.cfg.tmp").c_str(), F_OK), -1);
    storage_set_user_dir(dir.path.c_str());

    // The disk is full: the writes fail at the flush, and nothing is renamed.
    if (access("/dev/full", W_OK) == 0) {
        // The temporary name now leads to a device that refuses written data for lack of space.
        ASSERT_EQ(symlink("/dev/full", (dir / "settings.cfg.tmp").c_str()), 0);
        EXPECT_EQ(save(), -1);
    }
    EXPECT_EQ(scratch_read(dir / "settings.cfg"), "player_name old\r\n");
    // One line for each failed save: two in the steps above, plus one where /dev/full could be
    // used.
    EXPECT_EQ(logged("failed to save settings"), access("/dev/full", W_OK) == 0 ? 3 : 2);

    // No user directory at all.
    storage_set_user_dir("");
    EXPECT_EQ(config_open_for_save(), -1);
}
