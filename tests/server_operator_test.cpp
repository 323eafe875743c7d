// The real pindrel-server as an operator starts it: a configuration it cannot trust stops the
// start with a reason, options are never run as console lines, SIGHUP re-reads server.cfg.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/system.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

// Looks at the output so far and then sleeps 10 ms, so a wait of 20 seconds is 2000 looks.
// Searching takes time on top of that, so the real wait can run a little over.
bool wait_for_text(const CHILD_PROCESS &child, const std::string &text, double seconds) {
    for (int i = 0; i < (int)(seconds * 100); i++) {
        if (child.output().find(text) != std::string::npos)
            return true;
        sys_sleep(10);
    }
    // One more look after the last sleep, so text that arrived during it still counts; with 0
    // seconds this is the single look.
    return child.output().find(text) != std::string::npos;
}

// A server with a scratch directory of its own, so several can run side by side without sharing
// server.cfg or the log. The process is declared after the directory and so is destroyed before
// it, while its files still exist.
struct OperatorServer {
    SCRATCH_DIR dir;
    CHILD_PROCESS process;
    std::string user_dir() const { return dir / "home/pindrel"; }

    OperatorServer() {
        // The parent comes first because user_dir() lies inside it. Both exist before start(), so
        // a test can put a server.cfg in place before the server runs.
        sys_make_dir((dir / "home").c_str());
        sys_make_dir(user_dir().c_str());
    }
    int start(std::vector<std::string> args) {
        // With sv_port 0 the port is not known beforehand; tests that need it read it from the
        // "listening on port" line.
        std::vector<std::string> all = {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1",
                                        "sv_register 0"};
        // The caller's arguments go behind the defaults, so a later "sv_port 70000" overrides
        // "sv_port 0".
        all.insert(all.end(), args.begin(), args.end());
        return process.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-server", all, dir / "log",
                             dir / "home");
    }
};

TEST(ServerOperator, AConfigurationThatCannotBeReadStopsTheStart) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
    };
    std::vector<Case> cases = {
        {"directory", [](const std::string &p) { sys_make_dir(p.c_str()); }},
        {"fifo", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
    };
    // The superuser reads a file of mode 000 all the same.
    if (geteuid() != 0)
        cases.push_back({"mode 000", [](const std::string &p) {
                             // The content is a valid setting, so the missing permission is the
                             // one reason left to refuse the file.
                             scratch_write(p, "sv_rcon_password secret\n");
                             chmod(p.c_str(), 0);
                         }});
    for (const Case &c : cases) {
        OperatorServer s;
        c.make(s.user_dir() + "/server.cfg");
        ASSERT_EQ(s.start({}), 0);
        // Opening a FIFO for reading blocks while it has no writer, so a server that simply opened
        // the path would hang until the limit instead of exiting with 1.
        EXPECT_EQ(s.process.wait_exit(20), 1) << c.name << s.process.output();
        EXPECT_NE(s.process.output().find("cannot read '" + s.user_dir() + "/server.cfg'"), std::string::npos)
            << c.name << s.process.output();
        // The refusal has to come before the port is opened, or players could reach a server
        // running without its settings.
        EXPECT_EQ(s.process.output().find("listening on port"), std::string::npos) << c.name;
    }
    // The same for a file given with -f (missing, too) and one run by exec.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-f", "no-such.cfg"}, std::vector<std::string>{"exec unreadable.cfg"}}) {
        OperatorServer s;
        // A directory under the name of a config file. It is made in both rounds but named in the
        // exec round; no-such.cfg is left uncreated on purpose.
        sys_make_dir((s.user_dir() + "/unreadable.cfg").c_str());
        ASSERT_EQ(s.start(args), 0);
        EXPECT_EQ(s.process.wait_exit(20), 1) << args[0] << s.process.output();
    }
}

TEST(ServerOperator, PortsAndAddressesThatCannotBeUsedStopTheStartWithTheReason) {
    // Stays alive until the test ends, because the last case needs its port to be taken.
    OperatorServer first;
    ASSERT_EQ(first.start({}), 0);
    int port = first.process.wait_for_number("listening on port ", 60);
    // The port goes into the text of the last case, so the test cannot go on without a real one.
    ASSERT_GT(port, 0) << first.process.output();
    struct {
        std::string arg, text;
    } cases[] = {
        {"sv_port 70000", "sv_port 70000 is out of range"},
        {"sv_port -5", "sv_port -5 is out of range"},
        {"sv_bindaddr ::1", "address family not supported"},
        {"sv_port " + std::to_string(port), "port " + std::to_string(port) + " is already in use"},
    };
    for (const auto &c : cases) {
        OperatorServer s;
        ASSERT_EQ(s.start({c.arg}), 0);
        EXPECT_EQ(s.process.wait_exit(20), 1) << c.arg << s.process.output();
        EXPECT_NE(s.process.output().find(c.text), std::string::npos) << c.arg << s.process.output();
    }
}

TEST(ServerOperator, SettingsOutOfRangeSayWhatWasUsedAndOptionsAreNoConsoleLines) {
    OperatorServer s;
    // Lies outside user_dir(), so the name from_extra can reach the server through -f.
    scratch_write(s.dir / "extra.cfg", "sv_name from_extra\n");
    ASSERT_EQ(s.start({"-f", s.dir / "extra.cfg", "sv_scorelimit -5", "sv_max_clients 1000",
                       "sv_motd \"" + std::string(1100, 'm') + "\""}),
              0);
    ASSERT_GT(s.process.wait_for_number("listening on port ", 60), 0) << s.process.output();
    // Taken once the server listens, so the checks for absent text below cover the output of the
    // start and nothing after it.
    std::string out = s.process.output();
    EXPECT_NE(out.find("sv_scorelimit -5 is out of range (0..1000), using 0"), std::string::npos) << out;
    EXPECT_NE(out.find("sv_max_clients 1000 is out of range (1..16), using 16"), std::string::npos) << out;
    EXPECT_NE(out.find("sv_motd is longer than 898 characters, cut to 898"), std::string::npos) << out;
    EXPECT_NE(out.find("server name is 'from_extra'"), std::string::npos) << out;
    EXPECT_EQ(out.find("No such command: -d."), std::string::npos) << out;
    EXPECT_EQ(out.find("No such command: -f."), std::string::npos) << out;
    // The path of extra.cfg begins with the scratch directory, so this catches the value of -f
    // being run as a command.
    EXPECT_EQ(out.find("No such command: " + s.dir.path), std::string::npos) << out;
    // No master lookups with sv_register 0.
    EXPECT_EQ(out.find("master server"), std::string::npos) << out;
}

TEST(ServerOperator, HangupReReadsServerCfgAndTermShutsDownInOrder) {
    OperatorServer s;
    scratch_write(s.user_dir() + "/server.cfg", "sv_name first\n");
    ASSERT_EQ(s.start({}), 0);
    ASSERT_GT(s.process.wait_for_number("listening on port ", 60), 0) << s.process.output();
    // The echo is not in the first content, so its text in the output proves a second reading.
    scratch_write(s.user_dir() + "/server.cfg", "echo second reading\n");
    s.process.send_signal(SIGHUP);
    EXPECT_TRUE(wait_for_text(s.process, "second reading", 20)) << s.process.output();
    // A second is enough here, as the echo has already shown that the file was read again.
    EXPECT_TRUE(wait_for_text(s.process, "SIGHUP: re-reading server.cfg", 1)) << s.process.output();
    s.process.send_signal(SIGTERM);
    EXPECT_EQ(s.process.wait_exit(20), 0) << s.process.output();
    EXPECT_NE(s.process.output().find("shutting down"), std::string::npos);
}

}   // namespace

namespace {

TEST(LoadTool, RefusesArgumentsOutsideItsLimitsAndSaysThem) {
    struct {
        std::vector<std::string> args;
        // A piece of the expected message. "not '-3'" checks that the refused value is quoted
        // back, "from 1 to 16" that the limits are named.
        std::string text;
    } cases[] = {
        {{"bench", "0"}, "CLIENTS must be a whole number from 1 to 16, not '0'"},
        {{"bench", "-3"}, "not '-3'"},
        {{"bench", "abc"}, "not 'abc'"},
        {{"bench", "64"}, "from 1 to 16"},
        {{"soak", "4", "0"}, "SECONDS must be a whole number from 1 to 86400"},
        {{"relay", "70000", "0.1"}, "SERVER_PORT must be"},
        {{"relay", "8303", "2"}, "LOSS must be a number from 0 to 1"},
    };
    for (const auto &c : cases) {
        SCRATCH_DIR dir;
        CHILD_PROCESS p;
        ASSERT_EQ(p.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-load", c.args, dir / "log", dir.path),
                  0);
        // Bad arguments give exit code 2. Indexing args[1] is fine because each case has at least
        // two arguments.
        EXPECT_EQ(p.wait_exit(20), 2) << c.args[1] << p.output();
        EXPECT_NE(p.output().find(c.text), std::string::npos) << c.args[1] << p.output();
    }
}

}   // namespace
