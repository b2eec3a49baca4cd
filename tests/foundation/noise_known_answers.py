#!/usr/bin/env python3
"""Prints the known answers of noise_test.cpp, computed from the generator's
rule alone: shift left, XOR the mask in when bit 24 is set, add into a 24-bit
accumulator; scramble as 24-bit rotations with nibble swaps."""

SEED, MASK = 0x5A3C96, 0x01080002
ABOVE, BELOW = 0x9F, 0x60


def values(count):
    reg = acc = SEED
    for _ in range(count):
        reg = (reg << 1) & 0xFFFFFFFF
        if reg & (1 << 24):
            reg ^= MASK
        acc = (acc + reg) & 0xFFFFFF
        yield acc


def scramble(mac, algorithm):
    v = mac[2] << 16 | mac[3] << 8 | mac[4]
    gen = values(v & 0xFFFF)
    for value in gen:
        v ^= value
        v = ((v << 8) | (v >> 16)) & 0xFFFFFF
        low = v & 0xFF
        if (low > ABOVE) if algorithm == 0 else (low < BELOW):
            v = (v & 0xFFFF00) | ((low & 0xF) << 4) | (low >> 4)
    return (((v >> 16) ^ (v >> 8) ^ v) & 0xFF) >> 4


first = list(values(8))
print("values", ", ".join("0x%06X" % v for v in first))
print("bytes ", ", ".join("0x%02X" % (v >> 16) for v in first))
print("words ", ", ".join("0x%04X" % (v >> 8 & 0xFFFF) for v in first))
for n in (100, 1000, 65536, (1 << 24) - 1):
    for last in values(n):
        pass
    print("after %d: 0x%04X" % (n, last & 0xFFFF))
for mac in ((0x00, 0x11, 0x22, 0x33, 0x44, 0x55), (0, 0, 0xA7, 0x00, 0x01, 0),
            (0, 0, 0x00, 0xFF, 0xFF, 0), (0, 0, 0x5A, 0x00, 0x10, 0)):
    print("scramble", " ".join("%02X" % b for b in mac), scramble(mac, 0), scramble(mac, 1))
for wanted in (0x0000, 0x1234, 0xFFFE):
    print("count until 0x%04X:" % wanted,
          next((n for n, v in enumerate(values((1 << 24) - 1), 1) if v & 0xFFFF == wanted), -1))
