#include "presence/fwupdate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

int _OSShmID = -1;

namespace {

// Owner writes, everyone else may only read: a world-writable flag would let
// any local user forge or clear it.
constexpr int kCreateMode = 0644;

void printRegisterGetError(int err) {
    switch (err) {
    case ENOMEM: std::puts("fwupdateRegister shmget: error ENOMEM, not enough memory"); break;
    case EACCES:
        std::puts("fwupdateRegister shmget: error EACCES, no permission to access this shared memory segment");
        break;
    case ENOSPC: std::puts("fwupdateRegister shmget: error ENOSPC, reached limit of #sm"); break;
    default: break;
    }
}

void printAttachError(const char* who, int err) {
    const char* what = nullptr;
    switch (err) {
    case ENOMEM: what = "error ENOMEM, not enough memory"; break;
    case EACCES: what = "error EACCES, no permission to access this shared memory segment"; break;
    case EINVAL: what = "error EINVAL, illegal address"; break;
    case EMFILE: what = "error EMFILE, reached limit of #sm"; break;
    default: return;
    }
    std::printf("%s shmat: %s\n", who, what);
}

}  // namespace

int fwupdateRegister() {
    errno = 0;
    int id = shmget(kFwUpdateShmKey, kFwUpdateShmSize, IPC_CREAT | kCreateMode);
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
    // The segment outlives the attachment; keeping one per call would run
    // into the per-process attachment limit.
    shmdt(base);
    _OSShmID = id;
    std::puts("fwupdateRegister value successfully written");
    return 1;
}

void fwupdateUnRegister() {
    shmid_ds status{};
    if (shmctl(_OSShmID, IPC_RMID, &status) == 0) return;
    switch (errno) {
    case EPERM: std::puts("fwupdateUnRegister: error EPERM, the caller is not the super-user"); break;
    case EACCES:
        std::puts("fwupdateUnRegister: error EACCES, no permission to access this shared memory segment");
        break;
    case EINVAL: std::puts("fwupdateUnRegister: error EINVAL, illegal address"); break;
    default: break;
    }
}

int fwUpdaterActive() {
    errno = 0;
    int id = shmget(kFwUpdateShmKey, kFwUpdateShmSize, 0444);
    if (id == -1) {
        if (errno == ENOENT) {
            std::puts("fwUpdaterActive: No updater detected");
        } else if (errno == EACCES) {
            std::puts("fwUpdaterActive: error EACCES, no permission to access this shared memory segment");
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
