#include "presence/fwupdate.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

int _OSShmID = -1;

namespace {

// The owner's alone: a world-writable flag would let any local user forge
// or clear it, and a readable one would let them pin it with an attachment
// that outlives the updater. Other users' readers do not believe it anyway.
constexpr int kCreateMode = 0600;

// The one attachment a running updater keeps, so that readers can tell a
// live updater's flag from one a dead process left behind (the kernel ends
// the attachments of a process that dies, however it dies).
std::mutex lifeLock;
int lifeID = -1;
void* lifeBase = nullptr;

// The lines each call prints for the failures it reports; any other errno
// goes unsaid.
struct ErrorLine {
    int err;
    const char* text;
};
constexpr ErrorLine kErrorLines[] = {
    {ENOMEM, "error ENOMEM, not enough memory"},
    {EACCES, "error EACCES, no permission to access this shared memory segment"},
    {EINVAL, "error EINVAL, illegal address"},
    {ENOSPC, "error ENOSPC, reached limit of #sm"},
    {EMFILE, "error EMFILE, reached limit of #sm"},
    {EPERM, "error EPERM, the caller is not the super-user"},
};

void printError(const char* who, const char* call, int err, std::initializer_list<int> reported) {
    if (std::find(reported.begin(), reported.end(), err) == reported.end()) return;
    for (const ErrorLine& line : kErrorLines) {
        if (line.err == err) std::printf("%s%s%s: %s\n", who, *call ? " " : "", call, line.text);
    }
}

void printRegisterGetError(int err) { printError("fwupdateRegister", "shmget", err, {ENOMEM, EACCES, ENOSPC}); }

void printAttachError(const char* who, int err) { printError(who, "shmat", err, {ENOMEM, EACCES, EINVAL, EMFILE}); }

void printUnRegisterError(int err) { printError("fwupdateUnRegister", "", err, {EPERM, EACCES, EINVAL}); }

bool ownedBy(const shmid_ds& ds, uid_t uid) { return ds.shm_perm.uid == uid && ds.shm_perm.cuid == uid; }

// Another user who made the segment first, or made it and gave it away,
// could forge or clear the flag: only our own user's segment is ours.
bool isOurs(const shmid_ds& ds) { return ownedBy(ds, geteuid()); }

// Keeps base as this process's life attachment, or lets it go when one of
// that segment is already kept.
void keepOrDetach(int id, void* base) {
    std::lock_guard<std::mutex> hold(lifeLock);
    if (lifeID == id) {
        shmdt(base);
        return;
    }
    if (lifeBase != nullptr) shmdt(lifeBase);
    lifeID = id;
    lifeBase = base;
}

void detachLife(int id) {
    std::lock_guard<std::mutex> hold(lifeLock);
    if (lifeID != id || lifeBase == nullptr) return;
    shmdt(lifeBase);
    lifeID = -1;
    lifeBase = nullptr;
}

}  // namespace

int fwupdateRegister() {
    errno = 0;
    int id = shmget(kFwUpdateShmKey, kFwUpdateShmSize, IPC_CREAT | kCreateMode);
    shmid_ds ds{};
    if (id != -1 && shmctl(id, IPC_STAT, &ds) != 0) id = -1;
    if (id != -1 && !isOurs(ds)) {
        errno = EACCES;
        id = -1;
    }
    if (id == -1) {
        printRegisterGetError(errno);
        _OSShmID = -1;
        return 0;
    }
    void* base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
        printAttachError("fwupdateRegister", errno);
        fwupdateUnRegister();
        return 0;
    }
    std::uint32_t marker = kFwUpdateMarker;
    std::memcpy(base, &marker, sizeof marker);
    keepOrDetach(id, base);
    _OSShmID = id;
    std::puts("fwupdateRegister value successfully written");
    return 1;
}

void fwupdateUnRegister() {
    int id = _OSShmID;
    detachLife(id);
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0) {
        printUnRegisterError(errno);
        return;
    }
    // Another updater still holds the flag: it stays while any updater runs.
    if (status.shm_nattch > 0) return;
    if (shmctl(id, IPC_RMID, &status) != 0) printUnRegisterError(errno);
}

int fwUpdaterActive() {
    errno = 0;
    int id = shmget(kFwUpdateShmKey, kFwUpdateShmSize, 0444);
    shmid_ds ds{};
    // A segment of another user is not an updater's flag to us (root's is
    // everyone's), nor is one that no running process holds any more.
    if (id != -1 && shmctl(id, IPC_STAT, &ds) != 0) id = -1;
    if (id != -1 && ((!isOurs(ds) && !ownedBy(ds, 0)) || ds.shm_nattch == 0)) {
        errno = ENOENT;
        id = -1;
    }
    if (id == -1) {
        if (errno == ENOENT) {
            std::puts("fwUpdaterActive: No updater detected");
        } else {
            printError("fwUpdaterActive", "", errno, {EACCES});
        }
        _OSShmID = -1;
        return 0;
    }
    void* base = shmat(id, nullptr, SHM_RDONLY);
    if (base == reinterpret_cast<void*>(-1)) {
        printAttachError("fwUpdaterActive", errno);
        fwupdateUnRegister();
        return 0;
    }
    std::uint32_t word = 0;
    std::memcpy(&word, base, sizeof word);
    shmdt(base);
    if (word != kFwUpdateMarker) {
        std::printf("fwUpdaterActive wrong shm value: 0x%X\n", word);
        return 0;
    }
    std::puts("fwUpdaterActive correct value read");
    return 1;
}

void _fwUpdateSetRegVal(unsigned long value) {
    if (value != 0) {
        fwupdateRegister();
    } else {
        fwupdateUnRegister();
    }
}

void _fwUpdateClearSM() { fwupdateUnRegister(); }
