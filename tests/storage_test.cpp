/*
 * Runs the storage layer, the line reader, engine start-up and host lookup against real files in a
 * scratch directory. The Storage fixture builds separate working, user and data directories with
 * the same files in different places, so that the content or path that comes back shows which
 * directory was used. Environment builds on it and redirects the variables that choose the user
 * directory. The working directory, the environment, the storage directories and the captured log
 * belong to the whole process, so the fixtures set them before each test and put the working
 * directory and the environment back afterwards.
 */
#include "engine/config.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/storage.h"
#include "support/deadline.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Filled through the log sink for the whole run and emptied by SetUp, so counts taken from it
// cover the current test only.
static std::vector<std::string> log_lines;
static std::vector<std::string> output;
static void capture_log(const char *line) { log_lines.push_back(line); }
static void capture_output(const char *text, void *user) { output.push_back(text); }

// Counts matching lines, not occurrences, so a test can require that a message was logged exactly
// once.
static int logged(const std::string &text) {
    int n = 0;
    for (auto &line : log_lines)
        n += line.find(text) != std::string::npos;
    return n;
}

// Takes over the file: it reads until a read returns 0, then closes the handle, which the caller
// must not use again.
static std::string read_all(SYS_FILE file) {
    std::string text;
    char buffer[256];
    unsigned got;
    while ((got = sys_file_read(file, buffer, sizeof(buffer))) > 0)
        text.append(buffer, got);
    sys_file_close(file);
    return text;
}

static int is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Three places under one scratch directory, with the working directory moved into "cwd".
class Storage : public testing::Test {
protected:
    SCRATCH_DIR dir;
    std::string saved_cwd;
    void SetUp() override {
        // Static because SetUp runs before each test while the sink stays registered. Adding it
        // again would record every line twice and break the checks that expect a count of 1.
        static bool sink = false;
        if (!sink)
            sys_log_add_sink(capture_log);
        sink = true;
        log_lines.clear();
        for (const char *place : {"cwd", "user", "data"})
            mkdir((dir / place).c_str(), 0700);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        saved_cwd = cwd;
        ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);
        storage_set_user_dir((dir / "user").c_str());
        storage_set_data_dir((dir / "data").c_str());
    }
    // Without this, later tests in the process would start inside this test's scratch directory.
    void TearDown() override {
        if (chdir(saved_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd;
    }
};

TEST_F(Storage, ReadsInSearchOrderAndWritesToTheUserDirectory) {
    // Each name sits in a different set of places: settings.cfg in cwd and user, only_user.cfg in
    // user and data, only_data.cfg in data alone. Together the three reads prove the order cwd,
    // user, data.
    scratch_write(dir / "cwd/settings.cfg", "cwd");
    scratch_write(dir / "user/settings.cfg", "user");
    scratch_write(dir / "user/only_user.cfg", "user");
    scratch_write(dir / "data/only_user.cfg", "data");
    scratch_write(dir / "data/only_data.cfg", "data");

    struct {
        const char *name;
        const char *content;
    } reads[] = {{"settings.cfg", "cwd"}, {"only_user.cfg", "user"}, {"only_data.cfg", "data"}};
    for (auto &c : reads) {
        SYS_FILE file = storage_open(c.name, FILE_READ);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(read_all(file), c.content) << c.name;
    }
    EXPECT_EQ(storage_open("missing.cfg", FILE_READ), nullptr);

    char path[STORAGE_MAX_PATH];
    EXPECT_EQ(storage_find_path(path, sizeof(path), "only_data.cfg", FILE_READ), 0);
    EXPECT_EQ(std::string(path), dir / "data/only_data.cfg");
    EXPECT_EQ(storage_find_path(path, sizeof(path), "missing.cfg", FILE_READ), -1);
    // The buffer still held the path found just before, so this shows that a failed search empties
    // it.
    EXPECT_STREQ(path, "");
    // Asking for write access skips the search: the user directory is chosen although cwd has a
    // file of that name.
    EXPECT_EQ(storage_find_path(path, sizeof(path), "settings.cfg", FILE_WRITE), 0);
    EXPECT_EQ(std::string(path), dir / "user/settings.cfg");

    SYS_FILE file = storage_open("settings.cfg", FILE_WRITE);
    ASSERT_NE(file, nullptr);
    sys_file_write(file, "saved", 5);
    sys_file_close(file);
    EXPECT_EQ(scratch_read(dir / "user/settings.cfg"), "saved");
    // The copy in cwd is untouched, and it would still be the one found by the next read.
    EXPECT_EQ(scratch_read(dir / "cwd/settings.cfg"), "cwd");
}

TEST_F(Storage, WithoutUserDirectoryNothingIsWritten) {
    storage_set_user_dir("");
    scratch_write(dir / "data/a.cfg", "data");
    EXPECT_EQ(storage_open("a.cfg", FILE_WRITE), nullptr);
    // Filled beforehand so that the check below can tell a cleared buffer from one that was never
    // written.
    char path[STORAGE_MAX_PATH] = "junk";
    EXPECT_EQ(storage_user_path("a.cfg", path, sizeof(path)), nullptr);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(storage_find_path(path, sizeof(path), "a.cfg", FILE_WRITE), -1);
    SYS_FILE file = storage_open("a.cfg", FILE_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "data");
    // Joining an empty directory with the name would give a path at the file system root.
    EXPECT_FALSE(is_dir("/a.cfg"));
}

TEST_F(Storage, OverlongPathsFailInsteadOfBeingCut) {
    // Deep enough that cutting the path would still leave a valid file name, minus its suffix.
    std::string deep = dir / "user";
    for (int i = 0; i < 2; i++) {
        // Built in levels of 200 characters because file systems commonly limit one path component
        // to 255 bytes. The two rounds add 402 characters.
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_EQ(storage_set_user_dir(deep.c_str()), 0);
    std::string sub = std::string(200, 'a') + "/" + std::string(200, 'b');
    // The first 200 characters of sub are its outer directory, which must exist before mkdir can
    // make the inner one.
    ASSERT_EQ(mkdir((deep + "/" + sub.substr(0, 200)).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((deep + "/" + sub).c_str(), 0700), 0);
    std::string name = sub + "/" + std::string(190, 'm') + "_0badc0de.map";
    // Guards the premise of the test: if STORAGE_MAX_PATH grew enough for this path to fit, the
    // test stops here.
    ASSERT_GT(deep.size() + 1 + name.size(), (size_t)STORAGE_MAX_PATH - 1);
    EXPECT_EQ(storage_open(name.c_str(), FILE_WRITE), nullptr);
    char path[STORAGE_MAX_PATH];
    EXPECT_EQ(storage_user_path(name.c_str(), path, sizeof(path)), nullptr);
    int entries = 0;
    // The lambda captures nothing, so it can serve as a plain callback, and it counts through the
    // user pointer. Zero entries shows that no file was created under a shortened name.
    sys_dir_list((deep + "/" + sub).c_str(), [](const char *, int, void *user) { ++*(int *)user; }, &entries);
    EXPECT_EQ(entries, 0);

    // A directory that does not fit is refused, not cut into another one.
    EXPECT_EQ(storage_set_user_dir((deep + "/" + sub).c_str()), -1);
    // The refused call also drops the directory that was set before, so later writes cannot land
    // in the old place.
    EXPECT_STREQ(storage_user_dir(), "");
    EXPECT_EQ(storage_set_data_dir(std::string(600, 'x').c_str()), -1);
    EXPECT_STREQ(storage_data_dir(), "");
}

// The user pointer must be the vector of strings handed to storage_list_dir. Names are copied into
// it in the order they are reported.
static void collect(const char *name, int is_dir, void *user) {
    ((std::vector<std::string> *)user)->push_back(name);
}

TEST_F(Storage, ListsWorkingThenUserThenDataDirectory) {
    for (const char *place : {"cwd", "user", "data"}) {
        mkdir((dir / place + "/skins").c_str(), 0700);
        scratch_write(dir / place + "/skins/" + place + ".png", "");
        scratch_write(dir / place + "/skins/shared.png", "");
    }
    std::vector<std::string> names;
    storage_list_dir(STORAGE_ALL, "skins", collect, &names);
    // Three directories with two files each: shared.png is reported once per directory, not
    // merged.
    ASSERT_EQ(names.size(), 6u);
    // The order of files within one directory is up to the file system, so only the names unique
    // to each place are compared.
    std::vector<std::string> firsts;
    for (auto &n : names)
        if (n != "shared.png")
            firsts.push_back(n);
    EXPECT_EQ(firsts, (std::vector<std::string>{"cwd.png", "user.png", "data.png"}));

    names.clear();
    storage_list_dir(STORAGE_DATA, "skins", collect, &names);
    EXPECT_EQ(names.size(), 2u);
}

TEST(StorageNames, SafeNames) {
    struct {
        const char *name;
        int safe;
    } cases[] = {
        {"dm1", 1},
        {"ctf2_0badc0de.map", 1},
        {"my map (v2)", 1},
        {"a.b", 1},
        {"", 0},
        {"../../x", 0},
        {"/abs", 0},
        {"C:\\x", 0},
        {"\\\\host\\share", 0},
        {"a/b", 0},
        {".hidden", 0},
        {"..", 0},
        {"a..b", 0},
        {"tab\there", 0},
        {"del\x7f", 0},
        {"\xc3\xa9t\xc3\xa9", 0},
    };
    // A single dot inside a name passes, but a leading dot, a double dot, either kind of slash,
    // control bytes and bytes outside ASCII are refused.
    for (auto &c : cases)
        EXPECT_EQ(storage_is_safe_name(c.name), c.safe) << c.name;
    // 127 characters is the longest accepted name.
    EXPECT_EQ(storage_is_safe_name(std::string(127, 'a').c_str()), 1);
    EXPECT_EQ(storage_is_safe_name(std::string(128, 'a').c_str()), 0);
}

TEST_F(Storage, LineReaderSplitsAndBoundsLines) {
    std::string x4095(4095, 'x');
    // Carriage return and newline each end a line, so the pair yields an extra empty line. A piece
    // holds at most 4095 characters: 9000 come back as 4095, 4095 and 810. When exactly 4095
    // precede a newline, the full piece is returned first and the newline then ends an empty line.
    // The last case passes its length to keep the zero byte, at which the returned C string stops.
    struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "", "b", ""}},
        {"\n\n", {"", ""}},
        {"one\rtwo", {"one", "two"}},
        {std::string(4094, 'y') + "\nz", {std::string(4094, 'y'), "z"}},
        {x4095 + "\n", {x4095, ""}},
        {std::string(9000, 'w'), {std::string(4095, 'w'), std::string(4095, 'w'), std::string(810, 'w')}},
        {std::string("a\0b\nc", 5), {"a", "c"}},
    };
    for (auto &c : cases) {
        scratch_write(dir / "lines.txt", c.content);
        SYS_FILE file = sys_file_open((dir / "lines.txt").c_str(), FILE_READ);
        ASSERT_NE(file, nullptr);
        LINE_READER reader;
        line_reader_init(&reader, file);
        std::vector<std::string> lines;
        while (char *line = line_reader_get(&reader))
            lines.push_back(line);
        EXPECT_EQ(line_reader_get(&reader), nullptr);   // stays at the end
        sys_file_close(file);
        EXPECT_EQ(lines, c.lines) << c.content.substr(0, 20) << " (" << c.content.size() << " bytes)";
    }
}

// The environment that picks the user directory, restored after each test.
class Environment : public Storage {
protected:
    std::string saved[3];
    const char *names[3] = {"APPDATA", "XDG_DATA_HOME", "HOME"};
    void SetUp() override {
        Storage::SetUp();
        // The one-byte marker stands for a variable that was not set, which TearDown must unset
        // again; an empty value is kept as a value.
        for (int i = 0; i < 3; i++)
            saved[i] = getenv(names[i]) ? getenv(names[i]) : std::string("\x01");
        unsetenv("APPDATA");
        // None of these parent directories exist yet, so storage_init has to create the whole
        // chain.
        setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    }
    void TearDown() override {
        for (int i = 0; i < 3; i++) {
            if (saved[i] == "\x01")
                unsetenv(names[i]);
            else
                setenv(names[i], saved[i].c_str(), 1);
        }
        Storage::TearDown();
    }
};

TEST_F(Environment, UserDirectoryIsCreatedPrivateWithItsFolders) {
    ASSERT_EQ(storage_init("Pindrel"), 0);
    // The application name is lower-cased for the directory.
    std::string user = dir / "home/.local/share/pindrel";
    EXPECT_EQ(std::string(storage_user_dir()), user);
    struct stat st;
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char *sub : {"screenshots", "maps", "downloadedmaps", "demos"})
        EXPECT_TRUE(is_dir(user + "/" + sub)) << sub;

    // SetUp already removed APPDATA, so no variable is left to derive a directory from. The failed
    // call must also clear the directory found by the first one.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(storage_init("Pindrel"), -1);
    EXPECT_STREQ(storage_user_dir(), "");
    EXPECT_EQ(storage_open("settings.cfg", FILE_WRITE), nullptr);
    EXPECT_EQ(logged("no user directory found"), 1);
}

TEST_F(Environment, StartUpAndCommandLine) {
    ASSERT_EQ(engine_start("Pindrel"), 0);
    std::string platform = std::string("running on ") + sys_platform_name() + "-" + sys_platform_family() +
                           "-" + sys_platform_arch();
    EXPECT_EQ(logged(platform), 1);
    EXPECT_EQ(logged("arch is little endian"), 1);
    for (const char *name :
         {"echo", "exec", "cl_predict", "dbg_stress_server", "dbg_dumpmem", "dbg_lognetwork"})
        EXPECT_NE(console_find_command(name), nullptr) << name;
    EXPECT_EQ(game_config.ui_scale, 100);

    std::string user = dir / "home/.local/share/pindrel";
    // ui_scale starts at 100 and is given as 50 here, 0 on the command line and 7 in autoexec.cfg,
    // so the final value tells which ran last. The player name shows that the unquoted rest of a
    // line is taken as one value.
    scratch_write(dir / "cwd/extra.cfg", "player_name from file\nui_scale 50\n");
    scratch_write(user + "/autoexec.cfg", "cl_predict 0\nui_scale 7\n");
    console_set_output(capture_output, nullptr);
    output.clear();
    // Covers an option with its argument, plain console lines, and a last -f with nothing after
    // it.
    const char *argv[] = {"prog", "-d", "nowhere", "-f", "extra.cfg", "ui_scale 0", "snd_rate 44100", "-f"};
    engine_parse_arguments(8, argv);
    console_set_output(nullptr, nullptr);

    EXPECT_EQ(logged("specified data-dir 'nowhere' does not exist"), 1);
    // A data directory that does not exist is reported but still used.
    EXPECT_STREQ(storage_data_dir(), "nowhere");
    EXPECT_EQ(logged("saving files to: " + user), 1);
    EXPECT_STREQ(client_config.player_name, "from file");
    EXPECT_EQ(client_config.snd_rate, 44100);
    EXPECT_EQ(game_config.cl_predict, 0);
    EXPECT_EQ(game_config.ui_scale, 7);   // autoexec.cfg runs after the arguments
    // Options and their arguments never run as console lines; an option left without its
    // argument says so (log lines reach the console as well: skip those).
    std::vector<std::string> complaints;
    // rfind with position 0 tests whether the line starts with the text.
    for (auto &line : output)
        if (line.rfind("No such command", 0) == 0)
            complaints.push_back(line);
    EXPECT_EQ(complaints, std::vector<std::string>{});
    EXPECT_EQ(logged("-f needs a file after it"), 1);
}

TEST_F(Environment, DataDirectoryIsFoundBesideTheProgram) {
    // SetUp chose a data directory; clearing it makes the search start from nothing, as before
    // each later step.
    storage_set_data_dir("");
    mkdir((dir / "bin").c_str(), 0700);
    mkdir((dir / "bin/data").c_str(), 0700);
    std::string program = dir / "bin/pindrel";
    const char *argv[] = {program.c_str()};
    // The search uses the directory part of the program path. The program file itself is never
    // created.
    engine_parse_arguments(1, argv);
    EXPECT_EQ(std::string(storage_data_dir()), dir / "bin/data");

    // Installed: bin/pindrel finds share/pindrel/data.
    storage_set_data_dir("");
    // Removes the candidate beside the program so that the search goes on to the installed layout.
    rmdir((dir / "bin/data").c_str());
    for (const char *part : {"share", "share/pindrel", "share/pindrel/data"})
        mkdir((dir / part).c_str(), 0700);
    engine_parse_arguments(1, argv);
    EXPECT_EQ(std::string(storage_data_dir()), dir / "bin/../share/pindrel/data");

    // "data" in the working directory wins.
    storage_set_data_dir("");
    mkdir((dir / "cwd/data").c_str(), 0700);
    // The installed directory still exists here, so this shows that the working directory comes
    // before it.
    engine_parse_arguments(1, argv);
    EXPECT_STREQ(storage_data_dir(), "data");

    storage_set_data_dir("");
    rmdir((dir / "cwd/data").c_str());
    // Without a program path the installed directory cannot be found, although it is still there.
    engine_parse_arguments(0, nullptr);
    EXPECT_EQ(logged("warning no data directory found"), 1);
}

TEST_F(Environment, HostLookupReportsFailureAsFailure) {
    engine_start("Pindrel");
    HOST_LOOKUP good, bad;
    // Filled with a pattern so that the final comparison proves a failed lookup zeroes the
    // address.
    memset(&bad.address, 0x55, sizeof(bad.address));
    ASSERT_EQ(engine_host_lookup(&good, "127.0.0.1"), 0);
    // Starting the lookup succeeds even for an empty name; the failure arrives later through the
    // result.
    ASSERT_EQ(engine_host_lookup(&bad, ""), 0);
    for (DEADLINE deadline(30); engine_host_lookup_result(&bad) == HOST_LOOKUP_PENDING && !deadline.passed();)
        sys_sleep(1);
    EXPECT_EQ(engine_host_lookup_result(&good), HOST_LOOKUP_OK);
    EXPECT_EQ(good.address.type, NET_ADDR_IPV4);
    EXPECT_EQ(good.address.ip[0], 127);
    EXPECT_EQ(engine_host_lookup_result(&bad), HOST_LOOKUP_FAILED);
    NET_ADDRESS zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&bad.address, &zero, sizeof(zero)), 0);
}
