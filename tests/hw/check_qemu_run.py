#!/usr/bin/env python3
"""Checks the runs of onebit-hw on the QEMU test PC: the console report of
the test init and the port accesses QEMU traced (memory_region_ops_read and
_write). Each run is cut out of the trace by the init's marker writes to port
0x80; within it, the accesses to the timer ('pit') and to port 0x61 ('pcspk')
must be exactly those of a play, of an aborted play, or none at all."""

import argparse
import re
import sys

TRACE = re.compile(
    r"memory_region_ops_(read|write) .*?addr 0x([0-9a-f]+) value 0x([0-9a-f]+) "
    r"size \d+ name '(pit|pcspk|ioport80)'")
END = re.compile(r"onebit-hw-test: end (\S+) index=(\d+) (exit|signal)=(\d+) output=([0-9a-f]*)")
HOLD = re.compile(r"onebit-hw-test: hold (\S+) policy=(-?\d+) priority=(-?\d+) cpus=(\d+)")

PORTS_MESSAGE = "Can't access the speaker ports (needs root or CAP_SYS_RAWIO).\n"
OPEN_MESSAGE = "Can't open file.\n"
SCHED_FIFO = 1
SIGNALS = {"sigint": 2, "sigterm": 15, "sighup": 1, "sigquit": 3}


def usage(program):
    return "Usage: " + program + " wait [filename]\n"


def read_accesses(path):
    """(kind, port, value) of every access to the timer, port 0x61 and 0x80."""
    accesses = []
    with open(path, errors="replace") as trace:
        for line in trace:
            m = TRACE.search(line)
            if m:
                accesses.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16)))
    return accesses


def cut_runs(accesses):
    """The accesses between the markers AB CD i and DC BA i, by run index."""
    posts = [(n, a[2]) for n, a in enumerate(accesses) if a[:2] == ("write", 0x80)]
    starts, ends = {}, {}
    for k in range(len(posts) - 2):
        (n, a), (_, b), (m, i) = posts[k:k + 3]
        if (a, b) == (0xAB, 0xCD):
            starts[i] = m + 1
        elif (a, b) == (0xDC, 0xBA):
            ends[i] = n
    runs = {}
    for i, start in starts.items():
        if i in ends and ends[i] >= start:
            runs[i] = [a for a in accesses[start:ends[i]] if belongs_to_player(a)]
    return runs


def belongs_to_player(access):
    """Leaves out port 0x80 (the kernel's I/O delay) and counters 0 and 1 of
    the timer, which are the kernel's clock and no part of the speaker."""
    kind, port, value = access
    if port in (0x80, 0x40, 0x41):
        return False
    if port == 0x43 and kind == "write" and value >> 6 in (0, 1):
        return False
    return True


def check_play(accesses, bits, whole):
    """A play of `bits` (all of them if `whole`, else a prefix cut short by an
    abort): the counter set-up, the gate, one write per bit, speaker off, 0xB3.
    Every write to 0x61 keeps bits 2-7 of the read just before it."""
    writes = [(p, v) for k, p, v in accesses if k == "write"]
    for n, (kind, port, value) in enumerate(accesses):
        if (kind, port) != ("write", 0x61):
            continue
        before = accesses[n - 1] if n > 0 else None
        if before is None or before[:2] != ("read", 0x61):
            return "write %#x to port 0x61 without a read of it just before" % value
        if (before[2] ^ value) & 0xFC:
            return "write %#x to port 0x61 changes bits 2-7 of %#x read" % (value, before[2])
    head = [(0x43, 0xB0), (0x42, 0x01), (0x42, 0x00)]
    if writes[:3] != head:
        return "set-up writes %s, not 0xB0 to 0x43, then 0x01, 0x00 to 0x42" % fmt(writes[:3])
    if len(writes) < 6:
        return "only %d writes" % len(writes)
    gate, played, off, last = writes[3], writes[4:-2], writes[-2], writes[-1]
    if gate[0] != 0x61 or gate[1] & 3 != 1:
        return "gate write %s, not port 0x61 with bit 0 set and bit 1 clear" % fmt([gate])
    if off[0] != 0x61 or off[1] & 3 != 0:
        return "closing write %s, not port 0x61 with bits 0 and 1 clear" % fmt([off])
    if last != (0x43, 0xB3):
        return "last write %s, not 0xB3 to port 0x43" % fmt([last])
    for n, (port, value) in enumerate(played):
        if port != 0x61:
            return "write %d of the bits goes to port %#x" % (n, port)
        if n >= len(bits):
            return "more than the %d bits of the sound played" % len(bits)
        if value & 3 != 1 | int(bits[n]) << 1:
            return "bit %d written as %#x, the bitstream has %s" % (n, value, bits[n])
    if whole and len(played) != len(bits):
        return "%d bits played, the sound has %d" % (len(played), len(bits))
    if not whole and not 0 < len(played) < len(bits):
        return "%d bits played before the abort, of %d" % (len(played), len(bits))
    return None


def fmt(writes):
    return ", ".join("%#x to %#x" % (v, p) for p, v in writes) or "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--short-bits", required=True)
    parser.add_argument("--long-bits", required=True)
    args = parser.parse_args()

    short_bits = open(args.short_bits).read().strip()
    long_bits = open(args.long_bits).read().strip()
    console = open(args.console, errors="replace").read()
    ends = {m.group(1): m for m in END.finditer(console)}
    holds = {m.group(1): m for m in HOLD.finditer(console)}
    runs = cut_runs(read_accesses(args.trace))

    # name: (exit or signal, status, output, check of the port accesses)
    refused = lambda program, message: ("exit", 1, message + usage(program), "none")
    expected = {
        "root": ("exit", 0, "", "whole"),
        "no-rawio": refused("/onebit-hw", PORTS_MESSAGE),
        "user": refused("/onebit-hw", PORTS_MESSAGE),
        "setuid-secret": refused("/onebit-hw-suid", OPEN_MESSAGE),
        "setuid": ("exit", 0, "", "whole"),
    }
    for name, number in SIGNALS.items():
        expected[name] = ("signal", number, "", "aborted")

    failures = 0
    for name, (how, status, output, ports) in expected.items():
        problem = None
        end = ends.get(name)
        if end is None:
            problem = "no report on the console"
        elif (end.group(3), int(end.group(4))) != (how, status):
            problem = "ended by %s=%s, not %s=%d" % (end.group(3), end.group(4), how, status)
        elif bytes.fromhex(end.group(5)).decode(errors="replace") != output:
            problem = "wrote %r, not %r" % (bytes.fromhex(end.group(5)), output.encode())
        elif int(end.group(2)) not in runs:
            problem = "no marked stretch of the trace"
        else:
            accesses = runs[int(end.group(2))]
            if ports == "none":
                problem = accesses and "touched the timer or port 0x61: %s" % accesses[:4]
            else:
                problem = check_play(accesses, short_bits if ports == "whole" else long_bits,
                                     ports == "whole")
        if problem is None and ports == "aborted":
            hold = holds.get(name)
            if hold is None or (int(hold.group(2)), int(hold.group(3)), int(hold.group(4))) != (
                    SCHED_FIFO, 99, 1):
                problem = "playback hold %s, not SCHED_FIFO 99 on one CPU" % (
                    hold.group(0) if hold else "not seen")
        if problem:
            failures += 1
            print("FAIL %s: %s" % (name, problem))
        else:
            writes = sum(1 for k, p, _ in runs[int(end.group(2))] if (k, p) == ("write", 0x61))
            print("ok   %s: %s=%s, %d writes to port 0x61" % (name, how, status, writes))
    if "onebit-hw-test: done" not in console:
        failures += 1
        print("FAIL: the test init did not finish")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
