#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
"""Checks the runs of onebit-hw and onebit-hw-calibrate on the QEMU test PC:
the console report of the test init and the port accesses QEMU traced
(memory_region_ops_read and _write). Each run is cut out of the trace by the
init's marker writes to port 0x80; within it, the accesses to the timer
('pit') and to port 0x61 ('pcspk') must be exactly those of a play, of an
aborted play, of a calibration (a play of bits of 0 only), or none at all.
The init's report also says what each program held: its capabilities while
it waited on its input, its playback hold and the real-time throttling then
and after, how much of the window a spinning task on the player's CPU got,
and whether an aborted player left the core its signal's default action
makes. The console of the timing boot (no trace) says how long the speaker
gate was open for each play of the tone at the wait its calibration gave,
which must be what the calibration said. The console of the lockdown boot
says what both programs wrote as root on a kernel in lockdown."""

import argparse
import re
import sys

TRACE = re.compile(
    r"memory_region_ops_(read|write) .*?addr 0x([0-9a-f]+) value 0x([0-9a-f]+) "
    r"size \d+ name '(pit|pcspk|ioport80)'")
END = re.compile(
    r"onebit-hw-test: end (\S+) index=(\d+) (exit|signal)=(\d+) core=(\S+) output=([0-9a-f]*) "
    r"rt=(\S+) speaker=(\S+)")
HOLD = re.compile(
    r"onebit-hw-test: hold (\S+) policy=(-?\d+) priority=(-?\d+) cpus=(\d+) cpu=(-?\d+) rt=(\S+)")
STATUS = re.compile(r"onebit-hw-test: status (\S+) Uid=(\S+) CapInh=([0-9a-f]+) CapPrm=([0-9a-f]+) "
                    r"CapEff=([0-9a-f]+) CapAmb=([0-9a-f]+) NoNewPrivs=(\d+)")
SPIN = re.compile(r"onebit-hw-test: spin (\S+) window_us=(\d+) inside_us=(\d+) stretches=(\d+)")
START = re.compile(r"onebit-hw-test: start rt=(\S+) isolated=(\S+)")
GATE = re.compile(r"onebit-hw-test: gate (\S+) open_us=(-?\d+) poll_us=(\d+)")
WAIT_LINE = re.compile(r"wait (\d+) plays /tone\.wav at 8000 frames/s \(64000 bits/s\), "
                       r"pitch error ([+-]\d+\.\d{4})% on (.+)\n")

PORTS_MESSAGE = "Can't access the speaker ports (needs root or CAP_SYS_RAWIO).\n"
IN_USE_MESSAGE = ("Can't access the speaker ports: another onebit-hw or onebit-hw-calibrate is "
                  "using them.\n")
LOCKDOWN_MESSAGE = (
    "Can't access the speaker ports: the kernel's lockdown (integrity) forbids direct port "
    "access even to root; boot without lockdown (Secure Boot off, or a kernel without it), or "
    "use the emulated PC (build/onebit) or DOS.\n")
LOCKDOWN_MODE = "none [integrity] confidentiality"
NO_IOPERM_MESSAGE = (
    "Can't access the speaker ports: this kernel is built without direct port access (ioperm); "
    "boot a kernel that has it (CONFIG_X86_IOPL_IOPERM), or use the emulated PC (build/onebit) or "
    "DOS.\n")
BEEPER_WARNING = ("Warning: the kernel's speaker driver pcspkr is loaded and may write the "
                  "speaker's ports during the play (modprobe -r pcspkr unloads it).\n")
OPEN_MESSAGE = "Can't open file.\n"
HEADER_MESSAGE = "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n"
CALIBRATOR = "onebit-hw-calibrate"
# What the calibrator says after its line, with exit status 2, where the
# guest's pace moved while it timed (QEMU's TCG follows the host's).
PACE_WARNING = re.compile(r"%s: /tone\.wav: the wait found misses the file's rate by more than "
                          r"3%%, .*\n" % CALIBRATOR)
# A play of the tone must last what its calibration said, within this share,
# in one of the attempts. QEMU's pace follows the host's, which on a shared
# machine swings by tens of per cent within seconds; attempts that all miss
# are taken for a fault only when every one misses by more than
# FAULT_SHARE the same way.
PLAY_TOLERANCE = 0.02
FAULT_SHARE = 0.25
SCHED_FIFO = 1
# Every signal whose default action ends a process, sent to the player in
# its window, by the init's name, and its number on x86 Linux (the C
# library's real-time signals starting at 34).
SIGNALS = {
    "sigint": 2, "sigterm": 15, "sighup": 1, "sigquit": 3, "sigill": 4, "sigtrap": 5,
    "sigabrt": 6, "sigbus": 7, "sigfpe": 8, "sigusr1": 10, "sigsegv": 11, "sigusr2": 12,
    "sigpipe": 13, "sigalrm": 14, "sigstkflt": 16, "sigxcpu": 24, "sigxfsz": 25,
    "sigvtalrm": 26, "sigprof": 27, "sigio": 29, "sigpwr": 30, "sigsys": 31, "sigrtmin": 34,
    "sigrtmax": 64,
}
# The faults the test build raises in its window, and their signals.
FAULTS = {"fault-segv": 11, "fault-bus": 7, "fault-fpe": 8, "fault-ill": 4, "fault-abrt": 6,
          "fault-stack": 11}
# Of those, the ones whose default action dumps a core (the init allows cores
# in these runs): the player must end by that action, not by another.
CORE_SIGNALS = {"sigquit", "sigill", "sigtrap", "sigabrt", "sigbus", "sigfpe", "sigsegv",
                "sigxcpu", "sigxfsz", "sigsys"} | set(FAULTS)
# Killed by SIGKILL, the player alone and its whole process group: the
# keeper switches the speaker off as the window's close does.
KILLED = ("sigkill", "sigkill-group")
# What a plain user may open of the speaker's lock file before any player
# made it, and after: nothing, so no lock of theirs can keep a player off.
LOCK_USER = {"before": "create=EACCES read=ENOENT write=ENOENT",
             "after": "create=EACCES read=EACCES write=EACCES"}
# The throttling the init sets before the runs (of every second, in us), and
# the CPU it isolates, which every hold must choose.
RT_RUNTIME, RT_PERIOD = 900000, 1000000
ISOLATED_CPU = 1

CAP_SYS_NICE = 1 << 23
# Root gives itself up for nobody, or for the user sudo names.
NOBODY, USER = "65534,65534,65534,65534", "1000,1000,1000,1000"
# What each player reading the FIFO holds while it waits on it: user ids,
# inheritable, permitted, effective and ambient sets. No new privileges for all.
HELD = {
    "caps-root": (NOBODY, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "caps-root-no-nice": (NOBODY, 0, 0, 0, 0),
    "caps-file": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "caps-file-rawio": (USER, 0, 0, 0, 0),
    "caps-setuid": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "caps-sudo": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "caps-ambient": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "memlock-root": (NOBODY, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "memlock-file": (USER, 0, 0, 0, 0),
    # The calibrator reading its input, as the player.
    "cal-caps-root": (NOBODY, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "cal-caps-file": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
    "cal-caps-setuid": (USER, 0, CAP_SYS_NICE, CAP_SYS_NICE, 0),
}
# The aborted runs: the throttling setting during the hold (lifted only by
# root), and whether a spinner measured the window.
ABORTED = {name: ("-1", False) for name in list(SIGNALS) + list(FAULTS) + ["two", "netns", "caps-two"] +
           list(KILLED)}
ABORTED["bound-one"] = ("-1", False)  # bound by its caller to one CPU of two
ABORTED["rt-root"] = ("-1", True)
ABORTED["rt-file"] = (str(RT_RUNTIME), True)
# The second player of "two" (in the first's network namespace) and of
# "netns" (in one of its own), and of "caps-two" (a plain user's copy with
# file capabilities, which cannot open the lock file), run while the first holds the speaker with the
# throttling lifted: refused, and the throttling left to the first.
RIVALS = {"two-rival": "/onebit-hw", "netns-rival": "/onebit-hw",
          "caps-two-rival": "/onebit-hw-caps"}
# The calibration of the tone, as root: its hold, and the throttling then.
WATCHED = {"cal-tone": "-1"}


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
    abort; None: a calibration, any number of bits of 0): the counter set-up,
    the gate, one write per bit, speaker off, 0xB3. Every write to 0x61 keeps
    bits 2-7 of the read just before it."""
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
        if bits is None:
            if value & 3 != 1:
                return "calibration's write %d is %#x: the speaker data bit set" % (n, value)
            continue
        if n >= len(bits):
            return "more than the %d bits of the sound played" % len(bits)
        if value & 3 != 1 | int(bits[n]) << 1:
            return "bit %d written as %#x, the bitstream has %s" % (n, value, bits[n])
    if bits is None:
        return None if played else "a calibration that wrote no bits"
    if whole and len(played) != len(bits):
        return "%d bits played, the sound has %d" % (len(played), len(bits))
    if not whole and not 0 < len(played) < len(bits):
        return "%d bits played before the abort, of %d" % (len(played), len(bits))
    return None


def check_held(status, held):
    """The capabilities a player held while it waited on its input."""
    if status is None:
        return "no report of what it held while it waited on its input"
    seen = (status.group(2),) + tuple(int(status.group(n), 16) for n in range(3, 7))
    if seen != held:
        describe = lambda sets: "ids %s, inheritable %#x, permitted %#x, effective %#x, " \
            "ambient %#x" % sets
        return "held %s while it waited, not %s" % (describe(seen), describe(held))
    if status.group(7) != "1":
        return "no_new_privs %s while it waited, not 1" % status.group(7)
    return None


def check_hold(hold, rt_during):
    """SCHED_FIFO 99 on the isolated CPU alone, and the throttling as given."""
    if hold is None:
        return "playback hold not seen"
    seen = (int(hold.group(2)), int(hold.group(3)), int(hold.group(4)), int(hold.group(5)))
    if seen != (SCHED_FIFO, 99, 1, ISOLATED_CPU):
        return "playback hold %s, not SCHED_FIFO 99 on CPU %d alone" % (hold.group(0), ISOLATED_CPU)
    if hold.group(6) != rt_during:
        return "sched_rt_runtime_us %s during the hold, not %s" % (hold.group(6), rt_during)
    return None


def check_spin(spin, lifted):
    """A window over two whole throttling periods; the spinner on the player's
    CPU got none of it where the throttling was lifted, else at least half of
    the share the throttling leaves in the whole periods, in separate stretches."""
    if spin is None:
        return "no report of the spinner"
    window, inside, stretches = (int(spin.group(n)) for n in (2, 3, 4))
    periods = window // RT_PERIOD - 1
    if periods < 2:
        return "a window of %d us holds fewer than two whole throttling periods" % window
    if lifted and inside != 0:
        return "the spinner ran %d us in %d stretches inside the window" % (inside, stretches)
    share = periods * (RT_PERIOD - RT_RUNTIME) // 2
    if not lifted and (inside < share or stretches < periods):
        return "the spinner ran %d us in %d stretches inside the window, not %d in %d" % (
            inside, stretches, share, periods)
    return None


def check_timing(console, bits):
    """The attempts of the timing boot: (problem, what was seen). Each is a
    calibration of the tone and a play at its wait, whose gate was open for
    the time the calibration's line says, within PLAY_TOLERANCE, in one of
    them at least."""
    ends = {m.group(1): m for m in END.finditer(console)}
    gates = {m.group(1): m for m in GATE.finditer(console)}
    seen, ratios = [], []
    n = 1
    while "cal-%d" % n in ends:
        output = bytes.fromhex(ends["cal-%d" % n].group(6)).decode(errors="replace")
        line = WAIT_LINE.fullmatch(PACE_WARNING.sub("", output))
        play, gate = ends.get("play-%d" % n), gates.get("play-%d" % n)
        if line is None:
            return "calibration %d wrote %r" % (n, output), seen
        if play is None or (play.group(3), play.group(4)) != ("exit", "0"):
            return "the play at wait %s did not end with exit=0" % line.group(1), seen
        if gate is None or int(gate.group(2)) < 0:
            return "the gate of the play at wait %s was not seen open and shut" % line.group(1), seen
        predicted = bits * 1e6 / 64000 / (1 + float(line.group(2)) / 100)
        ratio = int(gate.group(2)) / predicted
        ratios.append(ratio)
        seen.append("wait %s: %d us, said %d us (%+.1f%%)" % (
            line.group(1), int(gate.group(2)), predicted, 100 * (ratio - 1)))
        n += 1
    if not ratios:
        return "no calibration of the tone", seen
    if any(abs(r - 1) <= PLAY_TOLERANCE for r in ratios):
        return None, seen
    if all(r - 1 > FAULT_SHARE for r in ratios) or all(1 - r > FAULT_SHARE for r in ratios):
        return "every play missed its calibration by more than %d%%" % (100 * FAULT_SHARE), seen
    seen.append("not judged: no play within %d%%, the host's pace moving" % (100 * PLAY_TOLERANCE))
    return None, seen


def check_lockdown(console):
    """The boot with lockdown=integrity: both programs as root, and the player
    as a plain user, refused with the lockdown's line, and the throttling
    untouched. The number of failures."""
    failures = 0
    mode = re.search(r"onebit-hw-test: lockdown (.*)", console)
    if mode is None or mode.group(1).strip() != LOCKDOWN_MODE:
        failures += 1
        print("FAIL lockdown: the kernel's lockdown file reads %r, not %r" % (
            mode and mode.group(1), LOCKDOWN_MODE))
    ends = {m.group(1): m for m in END.finditer(console)}
    expected = {
        "lockdown-root": LOCKDOWN_MESSAGE + usage("/onebit-hw"),
        "lockdown-cal": "%s: /tone.wav: %s" % (CALIBRATOR, LOCKDOWN_MESSAGE),
        "lockdown-user": LOCKDOWN_MESSAGE + usage("/onebit-hw"),
    }
    for name, output in expected.items():
        end = ends.get(name)
        written = end and bytes.fromhex(end.group(6)).decode(errors="replace")
        if end is None:
            problem = "no report on the console"
        elif (end.group(3), end.group(4)) != ("exit", "1"):
            problem = "ended by %s=%s, not exit=1" % (end.group(3), end.group(4))
        elif written != output:
            problem = "wrote %r, not %r" % (written, output)
        elif end.group(7) != str(RT_RUNTIME):
            problem = "sched_rt_runtime_us %s after the run, not %d" % (end.group(7), RT_RUNTIME)
        else:
            problem = None
        failures += 1 if problem else 0
        print("FAIL %s: %s" % (name, problem) if problem else "ok   %s: exit=1, the lockdown's line"
              % name)
    if "onebit-hw-test: done" not in console:
        failures += 1
        print("FAIL: the test init did not finish the lockdown boot")
    return failures


def check_lock_user(console):
    """A plain user can open the speaker's lock file in no way, before a
    player made it or after, and holding the abstract name that was the
    lock once keeps no player off (the "root" play is whole). The number of
    failures."""
    failures = 0
    for when, wanted in LOCK_USER.items():
        seen = re.search(r"onebit-hw-test: lock-user %s (.*)" % when, console)
        got = seen and seen.group(1).strip()
        ok = got == wanted
        failures += 0 if ok else 1
        print("%s lock file as a plain user, %s a player: %s" % (
            "ok  " if ok else "FAIL", when, got if ok else "%r, not %r" % (got, wanted)))
    if "onebit-hw-test: squat bound=yes" not in console:
        failures += 1
        print("FAIL: the plain user could not hold the old abstract lock name")
    return failures


def check_one_cpu(console):
    """The boot with one CPU: the play held at SCHED_FIFO 99 on CPU 0 with the
    throttling never lifted, ended by SIGINT from the init within a second,
    the speaker off and the throttling as it was. The number of failures."""
    end = END.search(console)
    hold = HOLD.search(console)
    stop = re.search(r"onebit-hw-test: stop one-cpu ms=(\d+)", console)
    if end is None or hold is None or stop is None:
        problem = "no report of its end, hold and stop on the console"
    elif (end.group(3), end.group(4), end.group(5)) != ("signal", "2", "none"):
        problem = "ended by %s=%s (core %s), not signal=2" % end.group(3, 4, 5)
    elif (hold.group(2), hold.group(3), hold.group(4), hold.group(5)) != ("1", "99", "1", "0"):
        problem = "playback hold %s, not SCHED_FIFO 99 on CPU 0 alone" % hold.group(0)
    elif hold.group(6) != str(RT_RUNTIME):
        problem = "sched_rt_runtime_us %s during the hold, not %d" % (hold.group(6), RT_RUNTIME)
    elif int(stop.group(1)) > 1000:
        problem = "SIGINT took %s ms to end the play" % stop.group(1)
    elif end.group(7) != str(RT_RUNTIME) or end.group(8) != "0":
        problem = "sched_rt_runtime_us %s, speaker bits %s after the run" % end.group(7, 8)
    else:
        problem = None
    print("FAIL one-cpu: %s" % problem if problem else
          "ok   one-cpu: SIGINT ended the play in %s ms, throttled throughout" % stop.group(1))
    return 1 if problem else 0


def fmt(writes):
    return ", ".join("%#x to %#x" % (v, p) for p, v in writes) or "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--short-bits", required=True)
    parser.add_argument("--long-bits", required=True)
    parser.add_argument("--tone-bits", required=True)
    parser.add_argument("--timing-console", required=True)
    parser.add_argument("--lockdown-console", required=True)
    parser.add_argument("--one-cpu-console", required=True)
    args = parser.parse_args()

    short_bits = open(args.short_bits).read().strip()
    long_bits = open(args.long_bits).read().strip()
    tone_bits = open(args.tone_bits).read().strip()
    console = open(args.console, errors="replace").read()
    ends = {m.group(1): m for m in END.finditer(console)}
    holds = {m.group(1): m for m in HOLD.finditer(console)}
    statuses = {m.group(1): m for m in STATUS.finditer(console)}
    spins = {m.group(1): m for m in SPIN.finditer(console)}
    runs = cut_runs(read_accesses(args.trace))

    # name: (exit or signal, status, output, check of the port accesses)
    refused = lambda program, message: ("exit", 1, message + usage(program), "none")
    expected = {
        "root": ("exit", 0, "", "whole"),
        "no-rawio": refused("/onebit-hw", PORTS_MESSAGE),
        "user": refused("/onebit-hw", PORTS_MESSAGE),
        "setuid-secret": refused("/onebit-hw-suid", OPEN_MESSAGE),
        "setuid": ("exit", 0, "", "whole"),
        "no-ioperm": refused("/onebit-hw", NO_IOPERM_MESSAGE),
        "no-ioperm-user": refused("/onebit-hw", NO_IOPERM_MESSAGE),
        "no-ioperm-cal": ("exit", 1, "%s: /tone.wav: %s" % (CALIBRATOR, NO_IOPERM_MESSAGE), "none"),
    }
    for name in HELD:
        expected[name] = ("exit", 0, "", "whole")
    for name, number in list(SIGNALS.items()) + list(FAULTS.items()):
        expected[name] = ("signal", number, "", "aborted")
    for name in ("two", "netns", "caps-two"):
        expected[name] = ("signal", 15, "", "aborted")
    for name in KILLED:
        expected[name] = ("signal", 9, "", "aborted")
    # With the kernel's beeper loaded: the warning, and the play all the same.
    expected["pcspkr"] = ("exit", 0, BEEPER_WARNING, "whole")
    for name, program in RIVALS.items():
        expected[name] = ("exit", 1, IN_USE_MESSAGE + usage(program), "first's")
    expected["rt-root"] = expected["rt-file"] = ("signal", 15, "", "aborted")
    expected["bound-one"] = ("signal", 15, "", "aborted")
    for name in WATCHED:
        expected[name] = ("exit", 0, WAIT_LINE, "calibration")
    expected["cal-user"] = ("exit", 1, "%s: /tone.wav: %s" % (CALIBRATOR, PORTS_MESSAGE), "none")
    for name in ("cal-caps-root", "cal-caps-file", "cal-caps-setuid"):
        # The test PC has no /tmp to copy the FIFO into, so the calibrator
        # reads it as the player does, and has nothing left to say why.
        expected[name] = ("exit", 1, "%s: /input.fifo: %s" % (CALIBRATOR, HEADER_MESSAGE), "none")
    bits_of = {"whole": short_bits, "aborted": long_bits, "calibration": None}

    failures = 0
    for name, (how, status, output, ports) in expected.items():
        problem = None
        end = ends.get(name)
        written = end and bytes.fromhex(end.group(6)).decode(errors="replace")
        if end is not None and ports == "calibration" and PACE_WARNING.search(written):
            written, status = PACE_WARNING.sub("", written), 2
        if end is None:
            problem = "no report on the console"
        elif (end.group(3), int(end.group(4))) != (how, status):
            problem = "ended by %s=%s, not %s=%d" % (end.group(3), end.group(4), how, status)
        elif end.group(5) != ("dumped" if name in CORE_SIGNALS else "none"):
            problem = "core %s, not %s" % (end.group(5), "dumped" if name in CORE_SIGNALS else "none")
        elif not (output.fullmatch(written) if isinstance(output, re.Pattern) else written == output):
            problem = "wrote %r, not %r" % (written, getattr(output, "pattern", output))
        elif int(end.group(2)) not in runs:
            problem = "no marked stretch of the trace"
        else:
            accesses = runs[int(end.group(2))]
            if ports == "none":
                problem = accesses and "touched the timer or port 0x61: %s" % accesses[:4]
            elif ports == "first's":
                problem = None  # the stretch is the first player's, checked with it
            else:
                problem = check_play(accesses, bits_of[ports], ports != "aborted")
        rt_after = "-1" if name in RIVALS else str(RT_RUNTIME)
        if problem is None and end.group(7) != rt_after:
            problem = "sched_rt_runtime_us %s after the run, not %s" % (end.group(7), rt_after)
        if problem is None and name not in RIVALS and end.group(8) != "0":
            problem = "port 0x61's bits 0 and 1 at %s after the run, not 0" % end.group(8)
        if problem is None and name in HELD:
            problem = check_held(statuses.get(name), HELD[name])
        if problem is None and name in ABORTED:
            problem = check_hold(holds.get(name), ABORTED[name][0])
        if problem is None and name in WATCHED:
            problem = check_hold(holds.get(name), WATCHED[name])
        if problem is None and name in ABORTED and ABORTED[name][1]:
            problem = check_spin(spins.get(name), ABORTED[name][0] == "-1")
        if problem:
            failures += 1
            print("FAIL %s: %s" % (name, problem))
        else:
            writes = sum(1 for k, p, _ in runs[int(end.group(2))] if (k, p) == ("write", 0x61))
            spin = spins.get(name)
            ran = spin and ", spinner %d of %d ms" % (int(spin.group(3)) // 1000,
                                                      int(spin.group(2)) // 1000)
            said = written if ports == "calibration" else ""
            core = ", core dumped" if end.group(5) == "dumped" else ""
            print("ok   %s: %s=%s%s, %d writes to port 0x61%s%s" % (
                name, how, status, core, writes, ran or "", said and "; " + said.strip()))
    problem, seen = check_timing(open(args.timing_console, errors="replace").read(),
                                 len(tone_bits))
    print("%s tone plays at the calibrated wait: %s" % (
        "FAIL" if problem else "ok  ", "; ".join(seen + ([problem] if problem else []))))
    failures += 1 if problem else 0
    failures += check_lockdown(open(args.lockdown_console, errors="replace").read())
    start = START.search(console)
    if start is None or start.groups() != (str(RT_RUNTIME), str(ISOLATED_CPU)):
        failures += 1
        print("FAIL: the test PC started with %s, not sched_rt_runtime_us %d and CPU %d isolated"
              % (start.group(0) if start else "no report", RT_RUNTIME, ISOLATED_CPU))
    failures += check_lock_user(console)
    failures += check_one_cpu(open(args.one_cpu_console, errors="replace").read())
    if "onebit-hw-test: done" not in console:
        failures += 1
        print("FAIL: the test init did not finish")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
