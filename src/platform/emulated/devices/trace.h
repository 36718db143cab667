// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's hardware trace: every platform operation, in order, with
// its time, recorded into memory taken before the run (no allocation, no
// system call while recording) and written out as text at power-off:
//
//     onebit-trace 2
//     NS cli | sti | out PP VV | in PP VV | ticks-read N | ticks-set N
//     NS rtc-read HH MM SS C
//     truncated                    (only when more operations came than fit)
//     end
//
// NS is nanoseconds since power-on, PP and VV port and value in lower-case
// hex, N decimal, HH MM SS the BCD bytes CH CL DH as hex, C the carry.
// Consecutive identical ticks-read or rtc-read lines are one line ending in
// " *N", N the number of reads. The last line, `end`, is written last: a
// file without it was cut short. Format 1, which earlier versions wrote, is
// the same without the `end` line.
// Errors: as every part of the emulated PC (machine/emulated_pc.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum trace_op : uint8_t {
  trace_cli,
  trace_sti,
  trace_out,
  trace_in,
  trace_ticks_read,
  trace_ticks_set,
  trace_rtc_read,
};

struct trace_record {
  int64_t ns;
  // out, in: port << 8 | value; ticks-read, ticks-set: the count;
  // rtc-read: CH << 24 | CL << 16 | DH << 8 | carry.
  uint32_t arg;
  uint32_t op : 8;
  uint32_t repeat : 24;  // operations this line stands for (folded reads)
};

// Records a trace holds (a folded line is one): 2^21, room for the opening
// and closing of the window and 2^20 played bits but the few they take the
// place of (a port read and a write each).
constexpr size_t trace_default_capacity = size_t{1} << 21;

struct trace_log {
  int fd = -1;                      // the file, once created
  trace_record* records = nullptr;  // nullptr: nothing is recorded
  size_t capacity = 0;
  size_t count = 0;
  bool truncated = false;  // an operation came when the records were full
};

// Takes (and touches) memory for `capacity` records; operations are
// recorded from now on. False, with errno saying why, if it cannot be had.
bool trace_start(trace_log& t, size_t capacity = trace_default_capacity);

// Creates (or empties) the file at `path`, which trace_close writes. It is
// created apart from trace_start so that a run that ends before it leaves
// an existing file as it was. False, with errno saying why, if it fails.
bool trace_create(trace_log& t, const char* path);

// Records one operation. Does nothing without a trace.
void trace_add(trace_log& t, int64_t ns, trace_op op, uint32_t arg);

// Writes the first line, the recorded lines, `truncated` if records were
// dropped and `end`, and closes the file; nothing is recorded after. Returns
// 0, or the errno of the first write or close that failed (what was written
// before it stays, without the `end` line). Without a file it writes
// nothing and returns 0. Only write(2) and close(2): safe in a signal
// handler.
int trace_close(trace_log& t);

// The text of one record, with its newline, into `out` (at least
// trace_line_max bytes); returns its length.
constexpr size_t trace_line_max = 64;
size_t trace_format(const trace_record& r, char* out);
