// The Debian package of the install, unpacked into a folder of the test's
// own as dpkg would lay it out: what it holds and declares, and the unpacked
// updater finding a device of the unpacked simulator.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/Harness.h"
#include "support/Wait.h"

namespace fs = std::filesystem;

namespace {

// Takes the first .deb whose name starts with the prefix; directory order is unspecified, so it
// decides when several match.
std::string packageFile() {
    for (const fs::directory_entry& e : fs::directory_iterator(PACKAGE_DIR))
        if (e.path().filename().string().rfind(PACKAGE_PREFIX, 0) == 0 && e.path().extension() == ".deb")
            return e.path();
    return {};
}

// A file that can't be opened reads as an empty string, which lets the updater test poll an output
// file that doesn't exist yet.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The package unpacked into a fresh folder, removed with the object.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        deb = packageFile();
        ASSERT_FALSE(deb.empty()) << "no package in " << PACKAGE_DIR;
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/kv30-package-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        root = dir + "/root";
        // -x only extracts the files: no maintainer script runs and nothing is installed on the
        // machine.
        e2e::ProgramResult r = e2e::runProgram({DPKG_DEB, "-x", deb, root}, {}, e2e::Seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void TearDown() override {
        // dir is still empty when SetUp stopped before making the folder; TearDown runs even then.
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string deb, dir, root;
};

TEST_F(Package, HoldsTheProgramsTheirPagesTheDesktopEntryAndDeclaresWhatTheyLink) {
    const std::vector<std::string> programs = {"FWUpdater", "kv30-sim", "kv30-simd", "fwupdater-active", "kv30d"};
    const std::vector<std::string> files = {
        "usr/lib/kv30-updater/FWUpdater.app/Contents/MacOS/FWUpdater",
        "usr/lib/kv30-updater/FWUpdater.app/Contents/Resources/merilo_nib.nib",
        "usr/lib/kv30-updater/FWUpdater.app/Contents/Resources/FWMERILOLogo.png",
        "usr/lib/kv30-updater/FWUpdater.app/Contents/Resources/kv30_v101.bin",
        "usr/lib/kv30-updater/FWUpdater.app/Contents/Resources/kv30_v101.bin.sha256",
        "usr/share/applications/kv30-updater.desktop",
        "usr/share/icons/hicolor/scalable/apps/kv30-updater.svg",
        "usr/share/doc/kv30-updater/copyright",
        "usr/share/doc/kv30-updater/changelog.gz",
        "usr/lib/udev/rules.d/70-kv30d.rules",
        "usr/lib/systemd/user/kv30d.socket",
        "usr/lib/systemd/user/kv30d.service",
    };
    for (const std::string& p : programs) {
        SCOPED_TRACE(p);
        // access follows links, so a link in usr/bin passes only if its target exists and is
        // executable.
        EXPECT_EQ(access((root + "/usr/bin/" + p).c_str(), X_OK), 0);
        // Every installed program has its page, and man renders it without a warning.
        std::string page = root + "/usr/share/man/man1/" + p + ".1.gz";
        ASSERT_TRUE(fs::is_regular_file(page));
        // Warnings go to standard error and needn't change the exit code, hence the check that err
        // is empty. The fixed width keeps line breaking independent of the terminal.
        e2e::ProgramResult man = e2e::runProgram({MAN, "--warnings", "-l", page}, {"MANWIDTH=80"});
        EXPECT_EQ(man.exitCode, 0);
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("NAME"), std::string::npos);
    }
    for (const std::string& f : files) EXPECT_TRUE(fs::exists(root + "/" + f)) << f;

    // The launcher's entry names the program where the package puts it, and is clean.
    std::string entry = root + "/usr/share/applications/kv30-updater.desktop";
    // The newlines on both sides make this match a whole line, so a TryExec line or an Exec with
    // arguments doesn't pass.
    EXPECT_NE(slurp(entry).find("\nExec=/usr/bin/FWUpdater\n"), std::string::npos) << slurp(entry);
    e2e::ProgramResult valid = e2e::runProgram({DESKTOP_FILE_VALIDATE, entry});
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.out + valid.err, "");

    e2e::ProgramResult depends = e2e::runProgram({DPKG_DEB, "-f", deb, "Depends"});
    ASSERT_EQ(depends.exitCode, 0);
    // Names are matched as substrings, so version bounds and suffixes don't matter: libssl3t64
    // satisfies libssl3.
    for (const char* library :
         {"libc6", "libstdc++6", "libgtk-4-1", "libncursesw6", "libpng16-16", "libtinyxml2", "libssl3", "libusb-1.0-0"})
        EXPECT_NE(depends.out.find(library), std::string::npos) << library << " in " << depends.out;
}

TEST_F(Package, UpdaterFindsTheDeviceOfTheSimulatorBesideIt) {
    const std::string bin = root + "/usr/bin/";
    // The test doesn't make the kernel folder; starting the simulator has to.
    const std::string socket = dir + "/kernel/kernel.sock";
    const std::string out = dir + "/front";
    // Each call is a separate run of the tool; the shared socket path is what ties them to one
    // simulator.
    auto sim = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv{bin + "kv30-sim", "--socket", socket};
        argv.insert(argv.end(), words.begin(), words.end());
        return e2e::runProgram(argv, {}, e2e::Seconds(20));
    };
    ASSERT_EQ(sim({"start"}).exitCode, 0);
    ASSERT_EQ(sim({"plug"}).out, "1\n");

    // Forked by hand because the updater must keep running while the test watches its output file.
    // The variables are set in the child, so the test's own environment stays as it was.
    pid_t updater = fork();
    if (updater == 0) {
        setenv("KV30_FRONT", "headless", 1);
        setenv("KV30_HEADLESS_OUT", out.c_str(), 1);
        setenv("KV30_SIM_SOCKET", socket.c_str(), 1);
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        execl((bin + "FWUpdater").c_str(), "FWUpdater", static_cast<char*>(nullptr));
        // _exit keeps a child whose exec failed from running the test program's exit handlers; 127
        // then shows up in the status below.
        _exit(127);
    }
    ASSERT_GT(updater, 0);
    // An EXPECT, not an ASSERT, so that the updater and the simulator are still stopped when the
    // text never appears.
    EXPECT_TRUE(kv30test::waitUntil(
        [&] { return slurp(out).find("text=\"KV-30 - version 1.00(kA) connected\"") != std::string::npos; },
        e2e::Seconds(20)))
        << slurp(out);

    // A stop signal closes the window, and the program ends as after a close.
    kill(updater, SIGTERM);
    int status = -1;
    // With WNOHANG, waitpid returns 0 while the updater runs and its pid once it is reaped, and
    // only then is status filled in.
    bool ended = kv30test::waitUntil([&] { return waitpid(updater, &status, WNOHANG) == updater; }, e2e::Seconds(20));
    // Only a child not yet reaped is killed, as its pid can't have passed to another process.
    if (!ended) {
        kill(updater, SIGKILL);
        waitpid(updater, &status, 0);
    }
    // Dying of SIGTERM itself would fail here: the updater has to handle the signal and exit with
    // 0.
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The simulator outlives the command that started it, so it is stopped before TearDown removes
    // the folder with its socket.
    EXPECT_EQ(sim({"stop"}).exitCode, 0);
}

}  // namespace
