/*
 * Checks the console from splitting a line up to running nested command files. Test commands share
 * one callback that records its name and arguments in calls, while messages to the user go to
 * output and log lines to log_lines. A test runs a line or file and compares these three lists.
 * Commands are registered once for the process, and the lists are emptied before each test. The
 * last two tests make sure that files running other files stay bounded in depth and in number.
 */
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <string>
#include <vector>

// Every call of a test command, as "name|arg0|arg1...".
static std::vector<std::string> calls;
static std::vector<std::string> output;
static std::vector<std::string> log_lines;

static void record_call(const CONSOLE_RESULT *result, void *user) {
    std::string call = (const char *)user;
    for (int i = 0; i < console_arg_count(result); i++)
        call += "|" + std::string(console_arg_str(result, i));
    calls.push_back(call);
}

static void capture_output(const char *text, void *user) { output.push_back(text); }
static void capture_log(const char *line) { log_lines.push_back(line); }

// cmd_many keeps a pointer into this string, so it must be defined first and must not change
// afterwards. The leading question mark makes the 600 arguments optional.
static std::string many_strings = "?" + std::string(600, 's');

// The name is passed a second time as user data, which is how record_call knows which command ran.
// The objects are static because the registry links them directly.
#define TEST_COMMAND(id, name, params)                                                                       \
    static CONSOLE_COMMAND id = {name, params, CMD_CLIENT, record_call, (void *)name, "", nullptr}
// In the parameter text s takes one word or quoted string, r the rest of the segment and i a
// number; what follows a question mark may be left out.
TEST_COMMAND(cmd_s, "t_s", "s");
TEST_COMMAND(cmd_ss, "t_ss", "ss");
TEST_COMMAND(cmd_r, "t_r", "r");
TEST_COMMAND(cmd_sr, "t_sr", "sr");
TEST_COMMAND(cmd_si, "t_si", "s?i");
TEST_COMMAND(cmd_none, "t_none", "");
TEST_COMMAND(cmd_plus, "+t_plus", "");
static CONSOLE_COMMAND cmd_many = {
    "t_many", many_strings.c_str(), CMD_SERVER, record_call, (void *)"t_many", "", nullptr};

class Console : public testing::Test {
protected:
    void SetUp() override {
        static bool registered = false;
        if (!registered) {
            config_register_commands();
            for (CONSOLE_COMMAND *c :
                 {&cmd_s, &cmd_ss, &cmd_r, &cmd_sr, &cmd_si, &cmd_none, &cmd_plus, &cmd_many})
                console_add_command(c);
            sys_log_add_sink(capture_log);
            registered = true;
        }
        config_reset_defaults();
        console_set_output(capture_output, nullptr);
        calls.clear();
        output.clear();
        log_lines.clear();
    }
    void TearDown() override { console_set_output(nullptr, nullptr); }

    int logged(const std::string &text) {
        int n = 0;
        for (auto &line : log_lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
};

// Semicolons split a line and # starts a comment, but neither does so inside quotes. An empty
// segment counts as a command with an empty name, hence the complaint after a trailing semicolon.
// Segments run on their own, so a bad one does not stop the next.
TEST_F(Console, SplitsQuotesAndComments) {
    struct {
        const char *line;
        std::vector<std::string> calls;
        std::vector<std::string> output;
    } cases[] = {
        {"t_s a; t_s b", {"t_s|a", "t_s|b"}, {}},
        {"t_r \"t_s a; t_s b\"", {"t_r|t_s a; t_s b"}, {}},
        {"t_r say hi; t_s x", {"t_r|say hi", "t_s|x"}, {}},
        {"# t_s a", {}, {"No such command: ."}},   // a comment is an empty segment
        {"t_s a # b; t_s c", {"t_s|a"}, {}},
        {"t_s \"a # b\"", {"t_s|a # b"}, {}},
        {"t_ss \"a b\" c", {"t_ss|a b|c"}, {}},
        {"  t_ss\tx\ny", {"t_ss|x|y"}, {}},
        {"t_ss a b c", {"t_ss|a|b"}, {}},   // text left over is ignored
        {"t_si a", {"t_si|a"}, {}},
        {"t_si a 7", {"t_si|a|7"}, {}},
        {"t_si", {}, {"Invalid arguments... Usage: t_si s?i"}},
        {"t_sr key", {}, {"Invalid arguments... Usage: t_sr sr"}},
        {"t_s \"abc", {}, {"Invalid arguments... Usage: t_s s"}},
        {"CL_PREDICT", {}, {"No such command: CL_PREDICT."}},
        {"t_none;", {"t_none"}, {"No such command: ."}},
        {"", {}, {"No such command: ."}},
        {"nothing; t_s ok", {"t_s|ok"}, {"No such command: nothing."}},
    };
    for (auto &c : cases) {
        calls.clear();
        output.clear();
        console_run_line(c.line);
        EXPECT_EQ(calls, c.calls) << c.line;
        EXPECT_EQ(output, c.output) << c.line;
    }
}

// Only inside quotes does a backslash escape, and only a quote or another backslash. A string
// whose closing quote is missing is an invalid argument, not text up to the end of the line.
TEST_F(Console, EscapesAndBackslashes) {
    struct {
        const char *line;
        std::vector<std::string> output;
    } cases[] = {
        {"echo \"\\\"\"", {"\""}},                  // echo "\"" prints "
        {"echo \"\\\\\"", {"\\"}},                  // echo "\\" prints one backslash
        {"echo a\\\\b\\\"c", {"a\\\\b\\\"c"}},      // unquoted: unchanged
        {"echo \"a\\nb\"", {"a\\nb"}},              // any other backslash stays
        {"echo \"x\\\\\"; echo y", {"x\\", "y"}},   // the quote after \\ closes the string
        {"echo abc\\", {"abc\\"}},                  // a trailing backslash is text
        {"echo \"abc\\", {"Invalid arguments... Usage: echo r"}},
        {"echo \"abc\\\\", {"Invalid arguments... Usage: echo r"}},
    };
    for (auto &c : cases) {
        output.clear();
        console_run_line(c.line);
        EXPECT_EQ(output, c.output) << c.line;
    }
}

// A press runs each command and a release only those starting with a plus, which get the stroke as
// their argument: 1 for press, 0 for release.
TEST_F(Console, StrokesReachOnlyPlusCommandsOnRelease) {
    console_run_line_stroke(1, "+t_plus");
    console_run_line_stroke(0, "+t_plus");
    console_run_line_stroke(1, "t_r say hi");
    console_run_line_stroke(0, "t_r say hi");
    console_run_line_stroke(0, "t_si");   // not even checked on release
    std::vector<std::string> expected = {"+t_plus|1", "+t_plus|0", "t_r|say hi"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(output.empty());
}

TEST_F(Console, OverlongLinesAndArgumentsStayInBounds) {
    std::string line = "t_r " + std::string(5000, 'x');
    console_run_line(line.c_str());
    ASSERT_EQ(calls.size(), 1u);
    // The line is cut to CONSOLE_MAX_LINE characters, and the command name with its space takes
    // four of them.
    EXPECT_EQ(calls[0], "t_r|" + std::string(CONSOLE_MAX_LINE - 4, 'x'));

    // 600 arguments for 600 parameter letters: the cut segment holds what fits, no more.
    calls.clear();
    std::string args = "t_many";
    for (int i = 0; i < 600; i++)
        args += " a";
    console_run_line(args.c_str());
    ASSERT_EQ(calls.size(), 1u);
    std::string expected = "t_many";
    // The name takes six characters and each argument two, a space and a letter.
    for (int i = 0; i < (CONSOLE_MAX_LINE - 6) / 2; i++)
        expected += "|a";
    EXPECT_EQ(calls[0], expected);
}

TEST_F(Console, ConvertsNumbersSafely) {
    struct {
        const char *text;
        int value;
    } ints[] = {
        {"42", 42},
        {"  -17", -17},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"000000000000000000000000005", 5},
    };
    for (auto &c : ints)
        EXPECT_EQ(console_str_to_int(c.text), c.value) << c.text;

    CONSOLE_RESULT result;
    const char *texts[] = {"1.5", "inf", "-inf", "nan", "1e999", "x"};
    // Infinite and NaN values become 0, also when they come from overflow as in 1e999. Integers
    // differ: they saturate.
    float floats[] = {1.5f, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
        result.num_args = 1;
        result.args[0] = texts[i];
        EXPECT_EQ(console_arg_float(&result, 0), floats[i]) << texts[i];
    }
    // The result holds one argument, so these indexes are out of range and give 0 or an empty
    // string.
    EXPECT_EQ(console_arg_float(&result, 1), 0.0f);
    EXPECT_EQ(console_arg_int(&result, -1), 0);
    EXPECT_STREQ(console_arg_str(&result, 5), "");
}

TEST_F(Console, QuotedTextReadsBackExactly) {
    const char *texts[] = {"plain",          "", "a;b", "x#y", "\"lead", "trail\\", "a\"b\\c\\\"", " spaced ",
                           "; exec evil.cfg"};
    for (const char *text : texts) {
        char quoted[256];
        ASSERT_GT(console_quote(quoted, sizeof(quoted), text), 0);
        calls.clear();
        console_run_line(("t_r " + std::string(quoted) + "; t_s " + quoted).c_str());
        std::vector<std::string> expected = {"t_r|" + std::string(text), "t_s|" + std::string(text)};
        EXPECT_EQ(calls, expected) << text;
    }
    char small[4];
    // abc needs five characters with its quotes plus the terminator, six bytes in all. On failure
    // the buffer is left empty, not with half a string whose quote never closes.
    EXPECT_EQ(console_quote(small, sizeof(small), "abc"), -1);
    EXPECT_STREQ(small, "");
    char line_end[16];
    // Line breaks become spaces, since in a command file they would end the command.
    console_quote(line_end, sizeof(line_end), "a\nb\rc");
    EXPECT_STREQ(line_end, "\"a b c\"");
}

static void collect_name(const char *name, void *user) {
    ((std::vector<std::string> *)user)->push_back(name);
}

TEST_F(Console, RegistryLookupAndCompletion) {
    EXPECT_EQ(console_find_command("t_s"), &cmd_s);
    EXPECT_EQ(console_find_command("T_S"), nullptr);
    EXPECT_EQ(console_find_command_nocase("T_S"), &cmd_s);
    console_add_command(&cmd_s);   // linking twice must not make a cycle
    std::vector<std::string> names;
    console_list_matching("T_S", CMD_CLIENT, collect_name, &names);
    // Matching ignores case and t_many is left out because it has another flag. t_s is still last,
    // so adding it again did not move it to the front.
    std::vector<std::string> expected = {"t_si", "t_sr", "t_ss", "t_s"};   // newest first
    EXPECT_EQ(names, expected);
    names.clear();
    console_list_matching("MANY", CMD_SERVER, collect_name, &names);
    EXPECT_EQ(names, std::vector<std::string>{"t_many"});
}

TEST_F(Console, CommandFiles) {
    SCRATCH_DIR dir;
    storage_set_user_dir(dir.path.c_str());
    storage_set_data_dir("");

    // Runs itself under another spelling; must still run once and say nothing.
    mkdir((dir / "x").c_str(), 0700);
    scratch_write(dir / "self.cfg",
                  "t_s once\nexec self.cfg\nexec ./self.cfg\nexec x/../self.cfg\nexec x//..//./self.cfg\n");
    EXPECT_EQ(console_run_file("self.cfg"), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"t_s|once"});
    EXPECT_EQ(output.size(), 0u);

    // CR LF lines give an empty line each; a last line without a line end still runs.
    calls.clear();
    scratch_write(dir / "crlf.cfg", "t_s a\r\nt_s b\r\nt_s c");
    console_run_file("crlf.cfg");
    EXPECT_EQ(calls, (std::vector<std::string>{"t_s|a", "t_s|b", "t_s|c"}));
    EXPECT_EQ(output, (std::vector<std::string>{"No such command: .", "No such command: ."}));
    EXPECT_EQ(logged("executing 'crlf.cfg'"), 1);

    EXPECT_EQ(console_run_file("missing.cfg"), -1);
    EXPECT_EQ(logged("failed to open 'missing.cfg'"), 1);
}

TEST_F(Console, ExecNestingIsCapped) {
    SCRATCH_DIR dir;
    storage_set_user_dir(dir.path.c_str());
    // 40 different files, each running the next: stops at the limit, logs it once, and the
    // files below the limit still finish their other lines.
    for (int i = 0; i < 40; i++)
        scratch_write(dir / ("n" + std::to_string(i) + ".cfg"), "exec n" + std::to_string(i + 1) +
                                                                    ".cfg\nexec n" + std::to_string(i + 1) +
                                                                    ".cfg\nt_s " + std::to_string(i) + "\n");
    console_run_file("n0.cfg");
    EXPECT_EQ(logged("exec depth exceeded"), 1);
    // Each file that runs adds one call, after its exec lines, so the deepest file reports first
    // and n0 last. The repeated exec line in each file adds no further run.
    ASSERT_EQ(calls.size(), (size_t)CONSOLE_MAX_EXEC_DEPTH);
    EXPECT_EQ(calls.back(), "t_s|0");

    // The limit is per chain: the next top-level file runs normally.
    calls.clear();
    // n39 names n40.cfg, which does not exist; the failed exec does not stop the line after it.
    console_run_file("n39.cfg");
    EXPECT_EQ(calls, std::vector<std::string>{"t_s|39"});
}

TEST_F(Console, ExecFanOutIsCapped) {
    SCRATCH_DIR dir;
    storage_set_user_dir(dir.path.c_str());
    // Eight files (or eight spellings of one) that each run all the others: shallow, but every
    // order of them is a different chain, 8! of them. A shared config must not stall start-up.
    std::string all;
    for (int i = 0; i < 8; i++)
        all += "exec f" + std::to_string(i) + ".cfg\n";
    for (int i = 0; i < 8; i++)
        scratch_write(dir / ("f" + std::to_string(i) + ".cfg"), all + "t_none\n");
    console_run_file("f0.cfg");
    // Each file ends in t_none, so the number of calls is the number of files that ran to their
    // end.
    EXPECT_LE(calls.size(), (size_t)CONSOLE_MAX_EXEC_FILES);
    EXPECT_EQ(logged("too many command files"), 1);

    // The budget belongs to one top-level file.
    calls.clear();
    scratch_write(dir / "plain.cfg", "t_s x\n");
    EXPECT_EQ(console_run_file("plain.cfg"), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"t_s|x"});
}
