// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS C runtime's pure parts on Linux: the heap over regions it is
// given, the command tail and argument zero as DOS lays them out, base-10
// conversion, formatted text against the host's snprintf, the start-up's
// reading of the coprocessor probe, the tick count a fault's close sets from
// the clock, against the player's close on the recording machine, the time
// that bounds its clock waits and the midnight flag given back to DOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos_machine.h"
#include "platform/dos/fault_close.h"
#include "platform/dos/runtime/command_line.h"
#include "platform/dos/runtime/decimal.h"
#include "platform/dos/runtime/format.h"
#include "platform/dos/runtime/heap.h"
#include "platform/dos/runtime/line_wrap.h"
#include "recording_platform.h"
#include "runtime_fixtures.h"

namespace {

struct region {
  alignas(16) unsigned char bytes[4096];
};

bool inside(const void* p, size_t n, const region& r) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b >= r.bytes && b + n <= r.bytes + sizeof r.bytes;
}

TEST(DosHeap, BlocksAreAlignedDisjointAndWithinTheRegion) {
  region r;
  heap h{};
  heap_add(h, r.bytes + 3, sizeof r.bytes - 3);  // an unaligned start
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t size : {1u, 0u, 7u, 100u, 16u, 333u}) {
    auto* p = static_cast<unsigned char*>(heap_allocate(h, size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % sizeof(heap_chunk), 0u);
    EXPECT_TRUE(inside(p, size, r));
    memset(p, 0xA5, size);
    blocks.emplace_back(p, size);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t j = i + 1; j < blocks.size(); ++j)
      EXPECT_TRUE(blocks[i].first + blocks[i].second <= blocks[j].first ||
                  blocks[j].first + blocks[j].second <= blocks[i].first)
          << i << " and " << j << " overlap";
}

TEST(DosHeap, FreedChunksMergeBackIntoOneRegion) {
  region r;
  heap h{};
  heap_add(h, r.bytes, sizeof r.bytes);
  void* whole = heap_allocate(h, sizeof r.bytes - sizeof(heap_chunk));
  ASSERT_NE(whole, nullptr);  // the region holds exactly one such block
  EXPECT_EQ(heap_allocate(h, 1), nullptr);
  heap_free(h, whole);
  // Three blocks freed in an order that merges on both sides at the end.
  void* a = heap_allocate(h, 1000);
  void* b = heap_allocate(h, 1000);
  void* c = heap_allocate(h, 1000);
  ASSERT_TRUE(a && b && c);
  heap_free(h, a);
  heap_free(h, c);
  EXPECT_EQ(heap_allocate(h, 3000), nullptr);  // no run of free bytes so long yet
  heap_free(h, b);
  EXPECT_NE(heap_allocate(h, sizeof r.bytes - sizeof(heap_chunk)), nullptr);
}

TEST(DosHeap, AGrownRegionHoldsTheRequestThatAskedForIt) {
  heap h{};
  for (size_t size : {0u, 1u, 4000u, 65536u}) {
    EXPECT_EQ(heap_allocate(h, size), nullptr);
    std::vector<unsigned char> more(heap_region_for(size));
    heap_add(h, more.data(), more.size());
    EXPECT_NE(heap_allocate(h, size), nullptr) << size;
    h = heap{};
  }
  EXPECT_EQ(heap_region_for(SIZE_MAX), 0u);
  EXPECT_EQ(heap_region_for(SIZE_MAX - 8), 0u);
}

std::vector<std::string> split(const std::string& tail) {
  char text[130];
  char* args[66];
  const int n = split_command_tail(tail.data(), tail.size(), text, args, 64);
  return {args, args + n};
}

// A line cut to fit DOS's columns: at the last blank within the width, the
// rest indented; a word longer than a line cut at the width; a short line
// as it is.
TEST(DosLineWrap, ALineIsCutAtItsLastBlankWithinTheWidth) {
  const struct {
    const char* line;
    size_t width;
    const char* lines;
  } cases[] = {
      {"short", 10, "short\n"},
      {"exactly 10", 10, "exactly 10\n"},
      {"", 10, "\n"},
      {"one two three four", 10, "one two\n  three\n  four\n"},
      {"one two  three", 8, "one two\n  three\n"},
      {"abcdefghijklmno", 6, "abcdef\n  ghij\n  klmn\n  o\n"},
      {"wait 306 plays TONE.WAV at 8000 frames/s (64000 bits/s), pitch error -0.1381% on "
       "this PC",
       79,
       "wait 306 plays TONE.WAV at 8000 frames/s (64000 bits/s), pitch error -0.1381%\n"
       "  on this PC\n"},
      {"a b", 2, "a b\n"},  // no room for the indent: as it is
      {"word ", 4, "word\n"},
  };
  for (const auto& c : cases) {
    char out[512];
    const size_t n = wrap_line(c.line, strlen(c.line), c.width, out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.lines) << c.line;
    size_t column = 0, widest = 0;
    for (size_t i = 0; i < n; ++i) {
      column = out[i] == '\n' ? 0 : column + 1;
      widest = std::max(widest, column);
    }
    if (c.width >= 3) {
      EXPECT_LE(widest, c.width) << c.line;
    }
  }
  char small[8];
  EXPECT_EQ(wrap_line("one two three", 13, 5, small, sizeof small), sizeof small)
      << "what does not fit is left out";
}

TEST(DosCommandLine, TheTailSplitsAtBlanksAndEndsAtItsCarriageReturn) {
  for (const auto& c : command_tail_cases) EXPECT_EQ(split(c.tail), c.args) << c.tail;
}

TEST(DosCommandLine, ArgumentZeroIsThePathBehindTheEnvironment) {
  for (const auto& c : environment_cases) {
    const char* path = program_path_in_environment(c.block.data(), c.block.size());
    if (c.path == nullptr) {
      EXPECT_EQ(path, nullptr) << c.block;
    } else {
      EXPECT_STREQ(path, c.path);
    }
  }
}

TEST(DosDecimal, ConvertsAsStrtollDoesInBaseTen) {
  for (const char* text : decimal_texts) {
    const char* end = nullptr;
    char* expected_end = nullptr;
    const long long expected = std::strtoll(text, &expected_end, 10);
    EXPECT_EQ(decimal_to_long_long(text, &end), expected) << '"' << text << '"';
    EXPECT_EQ(end, expected_end) << '"' << text << '"';
  }
}

// The runtime's text, and the host's, of one format and its arguments, with
// room for `size` bytes; and the lengths both return.
struct both_texts {
  std::string runtime, host;
  int runtime_length, host_length;
};

both_texts format_both(size_t size, const char* format, ...) {
  std::vector<char> a(size + 1, '#'), b(size + 1, '#');
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  both_texts t;
  t.runtime_length = format_text(a.data(), size, format, arguments);
  t.host_length = vsnprintf(b.data(), size, format, again);
  va_end(again);
  va_end(arguments);
  t.runtime.assign(a.data(), size + 1);  // the byte past the room too: never written
  t.host.assign(b.data(), size + 1);
  return t;
}

TEST(DosFormat, WritesAsTheHostsSnprintfDoes) {
  const struct {
    const char* format;
    double value;
  } reals[] = {
      {"%.0f", 0.0},         {"%.0f", 0.5},
      {"%.0f", 1.5},         {"%.0f", 2.5},
      {"%.0f", 133333.3333}, {"%.0f", 64000},
      {"%.0f", 16e6},        {"%.0f", 4294967295.0 * 16},
      {"%.0f", 1e18},        {"%.4f", -0.00021},
      {"%+.4f", -0.00021},   {"%+.4f", 0.96},
      {"%+.4f", -0.0},       {"%+.4f", -0.00000001},
      {"%+.4f", 0.00005},    {"%+.4f", 0.03125},
      {"%+.4f", 64.4427},    {"%f", 3.14159265358979},
      {"%.2f", 0.125},       {"%.2f", 0.375},
      {"%.1f", 0.25},        {"%+.0f", 7.0},
      {"%f", -1e-7},         {"%.3f", 999.9995},
  };
  for (const auto& r : reals) {
    const both_texts t = format_both(64, r.format, r.value);
    EXPECT_EQ(t.runtime, t.host) << r.format << " of " << r.value;
    EXPECT_EQ(t.runtime_length, t.host_length);
  }
  // Values of every size a wait finder prints, at its precisions.
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-8, 12);
  int differences = 0;
  for (int i = 0; i < 100000; ++i) {
    const double value = std::ldexp(mantissa(random), exponent(random) * 3);
    for (const char* format : {"%.0f", "%+.4f", "%.2f"}) {
      const both_texts t = format_both(64, format, value);
      if (t.runtime != t.host && ++differences <= 5)
        ADD_FAILURE() << format << " of " << value << ": " << t.runtime << " vs " << t.host;
    }
  }
  EXPECT_EQ(differences, 0);

  const both_texts words = format_both(80, "%s: %d %u %ld %lu %c %+d 100%%", "ONECAL",
                                       -2147483647 - 1, 4294967295u, -7L, 123456789UL, 'x', 5);
  EXPECT_EQ(words.runtime, words.host);
  // Cut at the room given, the whole length returned; no room, nothing written.
  for (size_t size : {0u, 1u, 5u, 6u}) {
    const both_texts cut = format_both(size, "wait %.0f plays", 27.0);
    EXPECT_EQ(cut.runtime, cut.host) << size;
    EXPECT_EQ(cut.runtime_length, cut.host_length) << size;
  }
}

// The runtime's text alone, and its length.
std::string runtime_text(int* length, const char* format, ...) {
  char out[64];
  va_list arguments;
  va_start(arguments, format);
  *length = format_text(out, sizeof out, format, arguments);
  va_end(arguments);
  return out;
}

TEST(DosFormat, WritesAnythingElseAsItStands) {
  int length = 0;
  EXPECT_EQ(runtime_text(&length, "50% off %x, 7 %"), "50% off %x, 7 %");
  EXPECT_EQ(length, 15);
}

TEST(DosStartUp, TheCoprocessorProbeIsReadAsAnsweredOnlyWithTheInitialisedWords) {
  EXPECT_TRUE(fpu_answered(false, 0x0000, 0x037F));
  EXPECT_TRUE(fpu_answered(false, 0x3800, 0x037F));   // the stack top field is no matter
  EXPECT_FALSE(fpu_answered(true, 0x0000, 0x037F));   // CR0.EM: x87 instructions would trap
  EXPECT_FALSE(fpu_answered(false, 0x5A5A, 0x5A5A));  // nothing answered: the words unchanged
  EXPECT_FALSE(fpu_answered(false, 0xFFFF, 0xFFFF));  // a floating bus
  EXPECT_FALSE(fpu_answered(false, 0x0000, 0x5A5A));
#if defined(__x86_64__) || defined(__i386__)
  // The same probe on this host's own x87.
  uint16_t status_word = 0x5A5A;
  uint16_t control_word = 0x5A5A;
  asm volatile("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(status_word), "+m"(control_word));
  EXPECT_TRUE(fpu_answered(false, status_word, control_word));
#endif
}

// After a fault in the playback window the machine sets the count the
// player's close would have set, and tells DOS of a new day exactly when the
// player's close would have taken its day case: for every second of the day
// (the twelve at which the extended-precision sum gives one tick less
// included) and for start counts around the day rule's bound.
TEST(DosClock, TheFaultsCloseSetsTheCountThePlayersCloseWouldHaveSet) {
  const auto player_close = [](int32_t start, bios_registers clock, bool* day_case) {
    reset_machine();
    bios_registers before = clock;
    before.dx = static_cast<uint16_t>(((clock.dx >> 8) == 0x59 ? 0x58 : 0x59) << 8);
    machine.rtc_reads = {before, clock};
    machine.ticks_idle = 0;  // the day case's wait sees the count wrapped
    clean_resources(start);
    const std::vector<recorded_op> sets = ops_of(op_kind::ticks_set);
    *day_case = sets.size() == 2;
    return sets.back().ticks;
  };
  const auto bcd = [](int n) { return static_cast<uint8_t>(n / 10 << 4 | n % 10); };
  int one_less = 0;
  for (int32_t s = 0; s < 86400; ++s) {
    const bios_registers clock = rtc_time(bcd(s / 3600), bcd(s / 60 % 60), bcd(s % 60));
    bool day_case = false;
    // A start in the same half of the day as the clock: the clock's count is set.
    const int32_t start = s < 43200 ? 0 : TICKS_PER_DAY / 2;
    const int32_t player = player_close(start, clock, &day_case);
    const fault_close_ticks fault = ticks_after_fault(start, clock);
    ASSERT_EQ(fault.ticks, player) << s << " s";
    ASSERT_FALSE(fault.new_day);
    if (player < int64_t{s} * TICKS_PER_DAY / 86400) ++one_less;
  }
  EXPECT_EQ(one_less, 12);

  const bios_registers noon = rtc_time(0x12, 0x00, 0x00);   // 786520 ticks
  const bios_registers early = rtc_time(0x00, 0x00, 0x05);  // 91 ticks
  const struct {
    int32_t start;
    bios_registers clock;
    bool new_day;
  } rows[] = {{1572000, early, true},
              {91 + TICKS_PER_DAY / 2 + 1, early, true},
              {91 + TICKS_PER_DAY / 2, early, false},
              {786530, noon, false},
              {786520 + 91, noon, false},
              {-1, early, false},
              {TICKS_PER_DAY - 1, noon, false},
              {36, rtc_time(0x23, 0x59, 0x59), false}};
  for (const auto& row : rows) {
    bool day_case = false;
    const int32_t player = player_close(row.start, row.clock, &day_case);
    const fault_close_ticks fault = ticks_after_fault(row.start, row.clock);
    EXPECT_EQ(fault.ticks, player) << row.start;
    EXPECT_EQ(fault.new_day, day_case) << row.start;
    EXPECT_EQ(fault.new_day, row.new_day) << row.start;
  }
}

// The fault close's waits end after 40 wraps of counter 2 however its count
// is read: counted down in steps, a wrap is a count larger than the last one,
// the first read after the start (0x10000, read as 0) included; a count that
// repeats or only falls is no wrap.
TEST(DosClock, TheFaultsCloseWaitsEndAfterTheirWrapsOfCounter2) {
  const struct {
    uint16_t step;  // counts between two reads
    uint32_t reads_to_end;
  } rows[] = {{1, 39u * 65536 + 1}, {100, 39u * 65536 / 100 + 1}, {30000, 39u * 65536 / 30000 + 1}};
  for (const auto& row : rows) {
    counter2_time t{0, 0};
    uint16_t count = 0;
    uint32_t reads = 0;
    bool over = false;
    while (!over && reads < 10000000) {
      count = static_cast<uint16_t>(count - row.step);
      ++reads;
      over = counter2_time_past(t, count, 40);
    }
    EXPECT_TRUE(over) << row.step;
    EXPECT_NEAR(reads, row.reads_to_end, 1) << row.step;
    EXPECT_EQ(t.wraps, 40u) << row.step;
  }
  counter2_time stuck{0x1234, 0};
  for (int n = 0; n < 1000; ++n) EXPECT_FALSE(counter2_time_past(stuck, 0x1234, 1));
}

// The midnight flag a read took goes back added to the BIOS's own, which may
// have been set again since, and stops at 0xFF.
TEST(DosClock, TheMidnightFlagGoesBackAddedToTheBiosFlag) {
  const struct {
    uint8_t bios, held, expected;
  } rows[] = {{0, 1, 1}, {1, 1, 2}, {0, 0, 0}, {0xFE, 1, 0xFF}, {0xFF, 3, 0xFF}, {2, 0xFF, 0xFF}};
  for (const auto& row : rows)
    EXPECT_EQ(midnight_flag_given_back(row.bios, row.held), row.expected)
        << int{row.bios} << " + " << int{row.held};
}

// Extended memory taken without XMS: its top from INT 15h's answers, and
// what the hook has AH=88h and E801h answer while the top is held: the KiB
// from 1 MiB up to the memory held, 88h's at most 0xFFFF, E801h's split at
// 16 MiB into KiB and 64 KiB blocks.
TEST(DosExtendedMemory, TheHookAnswersTheMemoryBelowWhatIsHeld) {
  constexpr uint32_t mib = 1024 * 1024;
  EXPECT_EQ(extended_top(true, 15360, 768, 0xFFFF), 64 * mib);  // QEMU's 64 MiB PC
  EXPECT_EQ(extended_top(true, 7168, 0, 7168), 8 * mib);
  EXPECT_EQ(extended_top(true, 3072, 100, 3072), 4 * mib);  // a hole below 16 MiB: the first part
  EXPECT_EQ(extended_top(false, 0, 0, 15360), 16 * mib);
  const struct {
    uint32_t base;
    uint16_t limit_88, low_kib, high_blocks;
  } rows[] = {{64 * mib - 720 * 1024, 63792, 15360, 756},
              {80 * mib, 0xFFFF, 15360, 1024},
              {64 * mib - 60 * mib, 3072, 3072, 0},
              {16 * mib, 15360, 15360, 0},
              {17 * mib + 4096, 16388, 15360, 16},
              {mib, 0, 0, 0},
              {0, 0, 0, 0}};
  for (const auto& row : rows) {
    const extended_answers a = extended_answers_below(row.base);
    EXPECT_EQ(a.limit_88, row.limit_88) << row.base;
    EXPECT_EQ(a.low_kib, row.low_kib) << row.base;
    EXPECT_EQ(a.high_blocks, row.high_blocks) << row.base;
  }
}

}  // namespace
