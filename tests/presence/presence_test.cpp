#include "presence/fwupdate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int status = -1;  // exit code, or -1 when killed by the watchdog
    std::string out;
};

// Runs a program with a bound on its life and returns its exit code and output.
ProgramRun runBounded(const char* path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    ProgramRun run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[512];
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProgramRun queryFromOtherProcess() { return runBounded(FWUPDATER_ACTIVE_PATH); }

void removeSegmentUnderKey() {
    int id = shmget(kFwUpdateShmKey, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

// A segment under the key that some other program filled with its own word.
void createForeignSegment(std::uint32_t word) {
    int id = shmget(kFwUpdateShmKey, kFwUpdateShmSize, IPC_CREAT | 0600);
    ASSERT_NE(id, -1) << std::strerror(errno);
    void* base = shmat(id, nullptr, 0);
    ASSERT_NE(base, reinterpret_cast<void*>(-1));
    std::memcpy(base, &word, sizeof word);
    shmdt(base);
}

class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        removeSegmentUnderKey();
        _OSShmID = -1;
    }
    void TearDown() override { removeSegmentUnderKey(); }

    template <typename F>
    std::string stdoutOf(F f) {
        ::testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Presence, NoSegmentMeansNoUpdater) {
    ProgramRun r = queryFromOtherProcess();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "fwUpdaterActive: No updater detected\n");
    _OSShmID = 7;
    int active = -1;
    EXPECT_EQ(stdoutOf([&] { active = fwUpdaterActive(); }), "fwUpdaterActive: No updater detected\n");
    EXPECT_EQ(active, 0);
    EXPECT_EQ(_OSShmID, -1);
    // The reader never creates the segment.
    EXPECT_EQ(shmget(kFwUpdateShmKey, 0, 0), -1);
}

TEST_F(Presence, RegistrationIsSeenByAnotherProcess) {
    int ok = 0;
    EXPECT_EQ(stdoutOf([&] { ok = fwupdateRegister(); }), "fwupdateRegister value successfully written\n");
    EXPECT_EQ(ok, 1);
    EXPECT_NE(_OSShmID, -1);

    ProgramRun r = queryFromOtherProcess();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fwUpdaterActive correct value read\n");

    shmid_ds ds{};
    ASSERT_EQ(shmctl(_OSShmID, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u) << "others must not be able to forge or clear the flag";
    EXPECT_EQ(ds.shm_segsz, kFwUpdateShmSize);
}

TEST_F(Presence, RepeatedRegistrationKeepsOneSegmentAndNoAttachments) {
    std::string out = stdoutOf([&] {
        EXPECT_EQ(fwupdateRegister(), 1);
        int first = _OSShmID;
        EXPECT_EQ(fwupdateRegister(), 1);
        EXPECT_EQ(_OSShmID, first);
    });
    EXPECT_EQ(out, "fwupdateRegister value successfully written\n"
                   "fwupdateRegister value successfully written\n");
    // Far more registrations and queries than a per-process attachment limit allows.
    stdoutOf([&] {
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(fwupdateRegister(), 1);
            ASSERT_EQ(fwUpdaterActive(), 1);
        }
    });
    shmid_ds ds{};
    ASSERT_EQ(shmctl(_OSShmID, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_nattch, 0u);
}

TEST_F(Presence, UnRegisterRemovesAtOnceAndOnlyOnce) {
    stdoutOf([] { fwupdateRegister(); });
    int id = _OSShmID;
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), "");
    EXPECT_EQ(_OSShmID, id);
    EXPECT_EQ(queryFromOtherProcess().out, "fwUpdaterActive: No updater detected\n");
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), "fwupdateUnRegister: error EINVAL, illegal address\n");
}

TEST_F(Presence, UnRegisterWithoutRegistrationFails) {
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), "fwupdateUnRegister: error EINVAL, illegal address\n");
    EXPECT_EQ(stdoutOf([] { _fwUpdateClearSM(); }), "fwupdateUnRegister: error EINVAL, illegal address\n");
}

TEST_F(Presence, ForeignContentIsNotAnUpdater) {
    struct Case {
        std::uint32_t word;
        const char* line;
    };
    for (const Case& c : {Case{0, "fwUpdaterActive wrong shm value: 0x0\n"},
                          Case{0xDEADBEEF, "fwUpdaterActive wrong shm value: 0xDEADBEEF\n"}}) {
        removeSegmentUnderKey();
        createForeignSegment(c.word);
        int active = -1;
        EXPECT_EQ(stdoutOf([&] { active = fwUpdaterActive(); }), c.line);
        EXPECT_EQ(active, 0);
        ProgramRun r = queryFromOtherProcess();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.line);
    }
}

TEST_F(Presence, SetRegValSetsOrClears) {
    stdoutOf([] { _fwUpdateSetRegVal(2); });
    EXPECT_EQ(queryFromOtherProcess().status, 0);
    EXPECT_EQ(stdoutOf([] { _fwUpdateSetRegVal(0); }), "");
    EXPECT_EQ(queryFromOtherProcess().status, 1);
    EXPECT_EQ(stdoutOf([] { _fwUpdateSetRegVal(0); }), "fwupdateUnRegister: error EINVAL, illegal address\n");
}

TEST_F(Presence, ExitHandlerClearsTheFlag) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        std::atexit(_fwUpdateClearSM);
        if (fwupdateRegister() != 1) _exit(3);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(shmget(kFwUpdateShmKey, 0, 0), -1);
}

}  // namespace
