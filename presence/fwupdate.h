// Tells other programs on this machine that a firmware updater runs: one
// 4-byte System V shared-memory segment under a fixed key holding a marker.
#pragma once

#include <cstddef>
#include <cstdint>

// "fwup" as a big-endian word.
constexpr int kFwUpdateShmKey = 0x66777570;
constexpr std::size_t kFwUpdateShmSize = 4;
// Any other content of the segment means it is not an updater's flag.
constexpr std::uint32_t kFwUpdateMarker = 0x4B563330u;  // "KV30"

// Identifier of the segment this process registered last, -1 when none.
extern int _OSShmID;

int fwupdateRegister();
void fwupdateUnRegister();
[[nodiscard]] int fwUpdaterActive();
void _fwUpdateSetRegVal(unsigned long value);
void _fwUpdateClearSM();
