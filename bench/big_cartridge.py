#!/usr/bin/env python3
"""Writes a 1 MiB MBC1 cartridge whose 64 banks are filled with code, for
measuring translation and build cost.

    bench/big_cartridge.py OUT.gb

Bank 0 selects every switchable bank in turn and calls its first routine;
each bank holds a chain of routines of register and memory arithmetic with
short loops, each calling the next, up to the end of the bank."""
import random
import sys

rng = random.Random(1)
rom = bytearray([0xFF]) * (64 * 0x4000)

# Register-only and (HL) operations that are safe anywhere: no stores to ROM,
# no transfers.
SIMPLE = [op for op in range(0x40, 0xC0) if op != 0x76 and not (0x70 <= op <= 0x77)]
SIMPLE += [0x04, 0x05, 0x0C, 0x0D, 0x14, 0x15, 0x1C, 0x1D, 0x2F, 0x37, 0x3F, 0x07, 0x0F, 0x17, 0x1F,
           0x03, 0x13, 0x0B, 0x1B, 0x09, 0x19, 0x00]
IMM = [0x06, 0x0E, 0x16, 0x1E, 0x3E, 0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE]


def routine(at, end):
    """Emits one routine at file offset `at`; returns the offset after it."""
    out = bytearray()
    out += bytes([0x21, 0x00, 0xC0])  # LD HL,C000: (HL) operands in work RAM
    for _ in range(rng.randint(20, 60)):
        r = rng.random()
        if r < 0.6:
            out.append(rng.choice(SIMPLE))
        elif r < 0.8:
            out += bytes([rng.choice(IMM), rng.randrange(256)])
        elif r < 0.9:
            out += bytes([0xCB, rng.randrange(256)])
        else:
            # a short counted loop
            out += bytes([0x06, rng.randint(2, 8), 0x3C, 0x05, 0x20, 0xFC])
    return out


def main():
    path = sys.argv[1]
    # Header and entry.
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])
    rom[0x134:0x140] = b"QUORLIN BIG\0"
    rom[0x147] = 0x01  # MBC1
    rom[0x148] = 0x05  # 1 MiB
    code = bytearray([0x31, 0xFE, 0xDF])  # LD SP,DFFE
    loop = 0x150 + len(code)
    for bank in range(1, 64):
        # LD A,bank; LD (2000),A; CALL 4000
        code += bytes([0x3E, bank, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40])
    code += bytes([0xC3, loop & 0xFF, loop >> 8])
    rom[0x150:0x150 + len(code)] = code
    for bank in range(1, 64):
        base = bank * 0x4000
        at = 0
        while True:
            body = routine(at, 0x4000)
            nxt = at + len(body) + 4
            if nxt + 200 > 0x3F00:
                rom[base + at:base + at + len(body) + 1] = body + bytes([0xC9])  # RET
                break
            target = 0x4000 + nxt
            # CALL the next routine, then RET.
            rom[base + at:base + nxt] = body + bytes([0xCD, target & 0xFF, target >> 8, 0xC9])
            at = nxt
    chk = 0
    for b in rom[0x134:0x14D]:
        chk = (chk - b - 1) & 0xFF
    rom[0x14D] = chk
    with open(path, "wb") as f:
        f.write(rom)


main()
