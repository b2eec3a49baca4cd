// The installed programs' command lines: --help and --version answered with
// status 0, anything else refused with one line and status 2, the updater's
// refusal before it shows a window or reaches a kernel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Harness.h"

namespace {

// A folder of the test's own with a kernel socket that only listens, so
// that any connection the updater makes stays queued for the test to see.
class Listener {
public:
    Listener() {
        char tmpl[] = "/tmp/kv30-cmdline-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = socketPath();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
    }
    ~Listener() {
        close(fd_);
        std::filesystem::remove_all(dir_);
    }
    std::string socketPath() const { return dir_ + "/kernel.sock"; }
    std::string headlessOut() const { return dir_ + "/out"; }
    bool connected() const {
        int peer = accept(fd_, nullptr, nullptr);
        if (peer >= 0) close(peer);
        return peer >= 0;
    }

private:
    std::string dir_;
    int fd_ = -1;
};

struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> outHas;  // empty: nothing on standard output
    std::string refused;              // the argument the one error line names
};

TEST(CommandLine, UpdaterAnswersHelpAndVersionAndRefusesAnythingElseBeforeTheWindowOrKernel) {
    const std::vector<Case> cases = {
        {{"--help"}, 0, {"Usage: FWUpdater [--help | --version]", "KV30_FRONT", "KV30_SIM_SOCKET", "Exit status"}, ""},
        {{"--version"}, 0, {"FWUpdater 1.01\n", "firmware image 1.01 (header 1014000A)\n"}, ""},
        {{"--bogus"}, 2, {}, "--bogus"},
        {{"--help", "-x"}, 2, {}, "-x"},
        {{"-h"}, 2, {}, "\"-h\""},
        {{""}, 2, {}, "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Listener kernel;
        std::vector<std::string> argv{FWUPDATER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        e2e::ProgramResult r = e2e::runProgram(argv,
                                               {"KV30_FRONT=headless", "KV30_HEADLESS_OUT=" + kernel.headlessOut(),
                                                "KV30_SIM_SOCKET=" + kernel.socketPath()},
                                               e2e::Seconds(5));
        EXPECT_EQ(r.exitCode, c.status);
        for (const std::string& part : c.outHas) {
            EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
        }
        if (c.outHas.empty()) {
            EXPECT_EQ(r.out, "");
        }
        if (c.refused.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        EXPECT_FALSE(std::filesystem::exists(kernel.headlessOut())) << "a window was shown";
        EXPECT_FALSE(kernel.connected()) << "the kernel was reached";
    }
}

// The tools answer the same way; what they print beyond their name is their own.
TEST(CommandLine, ToolsAnswerHelpAndVersionAndNameAnUnknownArgumentInOneLine) {
    for (const std::string tool : {KV30_SIM, KV30_SIMD, FWUPDATER_ACTIVE}) {
        const std::string name = tool.substr(tool.rfind('/') + 1);
        SCOPED_TRACE(name);
        e2e::ProgramResult help = e2e::runProgram({tool, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("sage: " + name + " "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        e2e::ProgramResult version = e2e::runProgram({tool, "--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, name + " 1.01\n");
        EXPECT_EQ(version.err, "");

        e2e::ProgramResult bogus = e2e::runProgram({tool, "--bogus"});
        EXPECT_EQ(bogus.exitCode, 2);
        EXPECT_EQ(bogus.out, "");
        EXPECT_NE(bogus.err.find("\"--bogus\""), std::string::npos) << bogus.err;
        EXPECT_EQ(bogus.err.find('\n'), bogus.err.size() - 1) << "one line: " << bogus.err;
    }
}

}  // namespace
