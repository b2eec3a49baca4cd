#include "presence/fwupdate.h"
#include "support/Wait.h"

#include <gtest/gtest.h>


#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program runs with System V IPC of its own (own_ipc_namespace), so a
// person's updater and other test runs never meet this one's segments.

// A user of no account on this machine, for segments of "someone else".
constexpr uid_t kOtherUser = 4242;

constexpr auto kChildLimit = std::chrono::seconds(10);

struct ProgramRun {
    int status = -1;  // exit code, or -1 when killed (by a signal or the watchdog)
    std::string out;
};

// Collects a child's standard output until it closes, within a bound.
ProgramRun collect(pid_t pid, int fd) {
    ProgramRun run;
    auto deadline = std::chrono::steady_clock::now() + kChildLimit;
    char buf[512];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void becomeOtherUser() {
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        _exit(126);
    }
}

// Runs body in a child process, as another user when asked; its result is
// the exit code.
ProgramRun runChild(const std::function<int()>& body, bool asOtherUser = false) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (asOtherUser) becomeOtherUser();
        int code = body();
        std::fflush(stdout);
        _exit(code);
    }
    close(fds[1]);
    return collect(pid, fds[0]);
}

ProgramRun queryFromOtherProcess() {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(FWUPDATER_ACTIVE_PATH, FWUPDATER_ACTIVE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    return collect(pid, fds[0]);
}

// A process that stays alive while the test looks: it runs its start-up in
// the child, says so, then waits to be told to leave (or to be killed).
class Holder {
public:
    explicit Holder(const std::function<bool()>& start, bool asOtherUser = false) {
        int ready[2];
        if (pipe(ready) != 0) return;
        sigset_t leave, old;
        sigemptyset(&leave);
        sigaddset(&leave, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &leave, &old);
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            alarm(30);
            close(ready[0]);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            if (asOtherUser) becomeOtherUser();
            char ok = start() ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            int signal = 0;
            sigwait(&leave, &signal);
            std::exit(0);  // through the exit handlers, as a program ends
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char ok = 'n';
        if (poll(&p, 1, 10000) == 1 && read(ready[0], &ok, 1) == 1) started_ = ok == 'y';
        close(ready[0]);
    }
    ~Holder() { killWith(SIGKILL); }
    bool started() const { return started_; }
    // Lets the process end on its own and waits for it.
    void leave() { killWith(SIGUSR1); }
    void killWith(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        if (!kv30test::waitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, kv30test::Seconds(10))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

bool registerForLife() {
    std::atexit(_fwUpdateClearSM);
    return fwupdateRegister() == 1;
}

int segmentUnderKey() { return shmget(kFwUpdateShmKey, 0, 0); }

void removeSegmentUnderKey() {
    int id = segmentUnderKey();
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

shmid_ds statOf(int id) {
    shmid_ds ds{};
    EXPECT_EQ(shmctl(id, IPC_STAT, &ds), 0) << std::strerror(errno);
    return ds;
}

// Makes a segment under the key with the given word, as some other program
// (not through the flag functions) would; returns its identifier.
int createSegment(std::uint32_t word, int mode = 0600, std::size_t size = kFwUpdateShmSize) {
    int id = shmget(kFwUpdateShmKey, size, IPC_CREAT | IPC_EXCL | mode);
    if (id == -1) return -1;
    void* base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) return -1;
    std::memcpy(base, &word, sizeof word);
    shmdt(base);
    return id;
}

std::uint32_t wordOf(int id) {
    void* base = shmat(id, nullptr, SHM_RDONLY);
    if (base == reinterpret_cast<void*>(-1)) return 0;
    std::uint32_t word = 0;
    std::memcpy(&word, base, sizeof word);
    shmdt(base);
    return word;
}

bool attachAndStay(int id) { return id != -1 && shmat(id, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1); }

const char* const kNoUpdater = "fwUpdaterActive: No updater detected\n";
const char* const kActive = "fwUpdaterActive correct value read\n";
const char* const kWritten = "fwupdateRegister value successfully written\n";
const char* const kUnRegisterInvalid = "fwupdateUnRegister: error EINVAL, illegal address\n";

class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        removeSegmentUnderKey();
        _OSShmID = -1;
    }
    void TearDown() override {
        // Lets go of this process's own attachment too.
        stdoutOf([] { fwupdateUnRegister(); });
        removeSegmentUnderKey();
    }

    template <typename F>
    static std::string stdoutOf(F f) {
        ::testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    // GTEST_SKIP returns from the function it is in: the test itself must say it.
    static bool canBeOtherUser() { return geteuid() == 0; }
};

TEST_F(Presence, NoSegmentMeansNoUpdater) {
    ProgramRun r = queryFromOtherProcess();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kNoUpdater);
    _OSShmID = 7;
    int active = -1;
    EXPECT_EQ(stdoutOf([&] { active = fwUpdaterActive(); }), kNoUpdater);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(_OSShmID, -1);
    // The reader never creates the segment.
    EXPECT_EQ(segmentUnderKey(), -1);
}

TEST_F(Presence, RegistrationIsSeenByAnotherProcess) {
    int ok = 0;
    EXPECT_EQ(stdoutOf([&] { ok = fwupdateRegister(); }), kWritten);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(_OSShmID, segmentUnderKey());
    EXPECT_NE(_OSShmID, -1);

    ProgramRun r = queryFromOtherProcess();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kActive);

    shmid_ds ds = statOf(_OSShmID);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u) << "others must not be able to forge, clear or pin the flag";
    EXPECT_EQ(ds.shm_segsz, kFwUpdateShmSize);
    EXPECT_EQ(wordOf(_OSShmID), kFwUpdateMarker);
}

TEST_F(Presence, RepeatedRegistrationKeepsOneSegmentAndOneAttachment) {
    std::string out = stdoutOf([&] {
        EXPECT_EQ(fwupdateRegister(), 1);
        int first = _OSShmID;
        EXPECT_EQ(fwupdateRegister(), 1);
        EXPECT_EQ(_OSShmID, first);
    });
    EXPECT_EQ(out, std::string(kWritten) + kWritten);
    // Far more registrations and queries than a per-process attachment limit allows.
    stdoutOf([&] {
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(fwupdateRegister(), 1);
            ASSERT_EQ(fwUpdaterActive(), 1);
        }
    });
    EXPECT_EQ(statOf(_OSShmID).shm_nattch, 1u);
}

TEST_F(Presence, UnRegisterRemovesAtOnceAndOnlyOnce) {
    stdoutOf([] { fwupdateRegister(); });
    int id = _OSShmID;
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), "");
    EXPECT_EQ(_OSShmID, id);
    EXPECT_EQ(segmentUnderKey(), -1);
    EXPECT_EQ(queryFromOtherProcess().out, kNoUpdater);
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), kUnRegisterInvalid);
    EXPECT_EQ(_OSShmID, id);
}

TEST_F(Presence, UnRegisterWithoutRegistrationFails) {
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), kUnRegisterInvalid);
    EXPECT_EQ(stdoutOf([] { _fwUpdateClearSM(); }), kUnRegisterInvalid);
}

TEST_F(Presence, SetRegValSetsOrClears) {
    for (unsigned long set : {1ul, 2ul, 0x80000000ul}) {
        EXPECT_EQ(stdoutOf([&] { _fwUpdateSetRegVal(set); }), kWritten) << set;
        EXPECT_EQ(queryFromOtherProcess().status, 0) << set;
        EXPECT_EQ(stdoutOf([] { _fwUpdateSetRegVal(0); }), "") << set;
        EXPECT_EQ(queryFromOtherProcess().status, 1) << set;
        EXPECT_EQ(stdoutOf([] { _fwUpdateSetRegVal(0); }), kUnRegisterInvalid) << set;
    }
}

// Only the marker is an updater, and only while some process holds the segment.
TEST_F(Presence, ReaderBelievesOnlyTheMarkerOfAHeldSegment) {
    struct Case {
        std::uint32_t word;
        bool held;
        const char* line;
    };
    const Case cases[] = {
        {kFwUpdateMarker, true, kActive},
        {0, true, "fwUpdaterActive wrong shm value: 0x0\n"},
        {0xDEADBEEF, true, "fwUpdaterActive wrong shm value: 0xDEADBEEF\n"},
        {kFwUpdateMarker + 1, true, "fwUpdaterActive wrong shm value: 0x4B563331\n"},
        {kFwUpdateMarker, false, kNoUpdater},
    };
    for (const Case& c : cases) {
        removeSegmentUnderKey();
        int id = createSegment(c.word);
        ASSERT_NE(id, -1) << std::strerror(errno);
        Holder holder([&] { return !c.held || attachAndStay(id); });
        ASSERT_TRUE(holder.started());
        int active = -1;
        EXPECT_EQ(stdoutOf([&] { active = fwUpdaterActive(); }), c.line) << std::hex << c.word;
        EXPECT_EQ(active, c.line == kActive ? 1 : 0);
        ProgramRun r = queryFromOtherProcess();
        EXPECT_EQ(r.status, c.line == kActive ? 0 : 1);
        EXPECT_EQ(r.out, c.line);
    }
}

// A segment under the key that is too small to hold the word is no flag and
// no error of a listed kind: nothing is printed.
TEST_F(Presence, SmallerSegmentIsRefusedSilently) {
    ASSERT_NE(createSegment(kFwUpdateMarker, 0600, 2), -1);
    _OSShmID = 7;
    int ok = -1;
    EXPECT_EQ(stdoutOf([&] { ok = fwupdateRegister(); }), "");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(_OSShmID, -1);
    _OSShmID = 7;
    EXPECT_EQ(stdoutOf([&] { ok = fwUpdaterActive(); }), "");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(_OSShmID, -1);
}

TEST_F(Presence, ExitHandlerClearsTheFlag) {
    Holder updater(registerForLife);
    ASSERT_TRUE(updater.started());
    EXPECT_EQ(queryFromOtherProcess().out, kActive);
    updater.leave();
    EXPECT_EQ(segmentUnderKey(), -1);
    EXPECT_EQ(queryFromOtherProcess().out, kNoUpdater);
}

// The kernel ends a dead process's attachment, but the segment stays with
// the marker in it: the reader must still say that no updater runs.
TEST_F(Presence, UpdaterThatDiesWithoutCleaningUpReadsAsNone) {
    for (int signal : {SIGKILL, SIGTERM, SIGSEGV}) {
        removeSegmentUnderKey();
        Holder updater(registerForLife);
        ASSERT_TRUE(updater.started());
        EXPECT_EQ(queryFromOtherProcess().out, kActive) << signal;
        updater.killWith(signal);
        int id = segmentUnderKey();
        ASSERT_NE(id, -1) << "a killed process runs no exit handler";
        EXPECT_EQ(wordOf(id), kFwUpdateMarker);
        ProgramRun r = queryFromOtherProcess();
        EXPECT_EQ(r.status, 1) << signal;
        EXPECT_EQ(r.out, kNoUpdater) << signal;
        // The next updater takes the stale flag over.
        EXPECT_EQ(stdoutOf([] { fwupdateRegister(); }), kWritten);
        EXPECT_EQ(_OSShmID, id);
        EXPECT_EQ(queryFromOtherProcess().out, kActive) << signal;
        stdoutOf([] { fwupdateUnRegister(); });
    }
}

TEST_F(Presence, FlagStaysWhileAnyUpdaterRuns) {
    Holder first(registerForLife);
    Holder second(registerForLife);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    int id = segmentUnderKey();
    EXPECT_EQ(statOf(id).shm_nattch, 2u);
    first.leave();
    EXPECT_EQ(segmentUnderKey(), id);
    EXPECT_EQ(queryFromOtherProcess().out, kActive);
    second.leave();
    EXPECT_EQ(segmentUnderKey(), -1);
    EXPECT_EQ(queryFromOtherProcess().out, kNoUpdater);
}

// Another user's segment under the key, made before any updater ran: made by
// them, made by them and given to root, or made by root and given to them.
TEST_F(Presence, AnotherUsersSegmentIsNeitherUsedNorBelieved) {
    if (!canBeOtherUser()) GTEST_SKIP() << "a second user needs root";
    struct Case {
        const char* name;
        bool madeByOther;
        uid_t owner;
    };
    const Case cases[] = {
        {"made by the other user", true, kOtherUser},
        {"made by the other user, given to root", true, 0},
        {"made by root, given to the other user", false, kOtherUser},
    };
    for (const Case& c : cases) {
        removeSegmentUnderKey();
        Holder maker(
            [&] {
                int id = createSegment(kFwUpdateMarker, 0666);
                shmid_ds ds{};
                if (id == -1 || shmctl(id, IPC_STAT, &ds) != 0) return false;
                ds.shm_perm.uid = c.owner;
                return shmctl(id, IPC_SET, &ds) == 0 && attachAndStay(id);
            },
            c.madeByOther);
        ASSERT_TRUE(maker.started()) << c.name;
        int id = segmentUnderKey();
        ASSERT_NE(id, -1);
        shmid_ds before = statOf(id);
        ASSERT_EQ(before.shm_perm.uid, c.owner);

        int active = -1;
        EXPECT_EQ(stdoutOf([&] { active = fwUpdaterActive(); }), kNoUpdater) << c.name;
        EXPECT_EQ(active, 0) << c.name;
        EXPECT_EQ(queryFromOtherProcess().out, kNoUpdater) << c.name;

        std::uint32_t planted = 0x11111111;
        void* base = shmat(id, nullptr, 0);
        ASSERT_NE(base, reinterpret_cast<void*>(-1));
        std::memcpy(base, &planted, sizeof planted);
        shmdt(base);
        _OSShmID = 7;
        int ok = -1;
        EXPECT_EQ(stdoutOf([&] { ok = fwupdateRegister(); }),
                  "fwupdateRegister shmget: error EACCES, no permission to access this shared memory segment\n")
            << c.name;
        EXPECT_EQ(ok, 0) << c.name;
        EXPECT_EQ(_OSShmID, -1) << c.name;
        EXPECT_EQ(wordOf(id), planted) << c.name;
        EXPECT_EQ(statOf(id).shm_nattch, before.shm_nattch) << c.name;
    }
}

// Another user can neither read, take over nor clear a root updater's flag,
// nor attach to it: an attachment of theirs would keep the segment after the
// updater's removal and have readers see an updater for as long as it lasts.
TEST_F(Presence, AnotherUserCanNeitherTouchNorPinARootUpdatersFlag) {
    if (!canBeOtherUser()) GTEST_SKIP() << "a second user needs root";
    ASSERT_EQ(stdoutOf([] { fwupdateRegister(); }), kWritten);
    int id = _OSShmID;

    ProgramRun read = runChild([] { return fwUpdaterActive(); }, true);
    EXPECT_EQ(read.out, "fwUpdaterActive: error EACCES, no permission to access this shared memory segment\n");
    EXPECT_EQ(read.status, 0);

    ProgramRun take = runChild([] { return fwupdateRegister(); }, true);
    EXPECT_EQ(take.out,
              "fwupdateRegister shmget: error EACCES, no permission to access this shared memory segment\n");
    EXPECT_EQ(take.status, 0);

    ProgramRun clear = runChild(
        [id] {
            _OSShmID = id;
            fwupdateUnRegister();
            return shmctl(id, IPC_RMID, nullptr) == 0 ? 1 : 0;
        },
        true);
    EXPECT_EQ(clear.status, 0);
    EXPECT_EQ(segmentUnderKey(), id);
    EXPECT_EQ(wordOf(id), kFwUpdateMarker);
    EXPECT_EQ(queryFromOtherProcess().out, kActive);

    // An updater of its own, so that no process forked here inherits its attachment.
    EXPECT_EQ(stdoutOf([] { fwupdateUnRegister(); }), "");
    Holder updater(registerForLife);
    ASSERT_TRUE(updater.started());
    int flag = segmentUnderKey();
    Holder pin([flag] { return attachAndStay(flag); }, true);
    EXPECT_FALSE(pin.started()) << "another user attached to the flag";
    updater.leave();
    EXPECT_EQ(segmentUnderKey(), -1) << "the flag outlived the updater's removal";
    EXPECT_EQ(queryFromOtherProcess().out, kNoUpdater);
}

// The printed lines for what the system refuses another user.
TEST_F(Presence, PermissionFailuresPrintTheirLines) {
    if (!canBeOtherUser()) GTEST_SKIP() << "a second user needs root";
    struct Case {
        const char* name;
        int mode;
        std::function<int()> body;
        const char* line;
    };
    int id = -1;
    const Case cases[] = {
        {"read a private segment", 0600, [] { return fwUpdaterActive(); },
         "fwUpdaterActive: error EACCES, no permission to access this shared memory segment\n"},
        {"remove a segment of root", 0644,
         [&id] {
             _OSShmID = id;
             fwupdateUnRegister();
             return 0;
         },
         "fwupdateUnRegister: error EPERM, the caller is not the super-user\n"},
    };
    for (const Case& c : cases) {
        removeSegmentUnderKey();
        id = createSegment(kFwUpdateMarker, c.mode);
        ASSERT_NE(id, -1);
        EXPECT_EQ(runChild(c.body, true).out, c.line) << c.name;
        EXPECT_EQ(segmentUnderKey(), id) << c.name;
    }
}

}  // namespace
