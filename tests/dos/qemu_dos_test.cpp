// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// ONEBIT.EXE and ONECAL.EXE on a PC with a real BIOS and the DOS software its
// users load: QEMU's PC (-M pc, SeaBIOS) booting a copy of the FreeDOS floppy
// from the DOS parts folder, with the memory managers and the DPMI host of
// `setups`, one row each. A boot runs many cases from AUTOEXEC.BAT; their
// results are files on the floppy, read back with mtools, and QEMU's log
// (every port write, IRQ 0's line, the protected-mode interrupts) is read as
// it is written: the bits of every play, the client's DPMI calls, and the
// exceptions that led to a reset. The processor runs under -icount, so that
// a busy wait lasts the same in the guest's time on every host, and counter
// 0's period (IRQ 0's rising edges, from QEMU's virtual clock) times a play
// in that time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dos_fixtures.h"

namespace {

// The parts folder: ONEBIT_DOS_PARTS from the environment, else the build's
// setting (../shared/dos from the project's root by default).
std::string parts_dir() {
  const char* from_environment = getenv("ONEBIT_DOS_PARTS");
  return from_environment != nullptr && *from_environment ? from_environment : DOS_PARTS;
}

// How the program must run on a set-up.
enum class runs_as { real_mode, vcpi_client, dpmi_client, refused };

// A DOS set-up: what CONFIG.SYS loads (its lines, CR LF ended), what runs
// before the cases in AUTOEXEC.BAT, the mode and VCPI server DOSSTATE.COM
// must report there, whether an XMS driver and a DPMI host are there, and
// how the program must run.
struct qemu_setup {
  const char* name;
  const char* config;
  const char* autoexec;
  int virtual_8086, vcpi;
  bool xms, dpmi_host;
  runs_as expected;
};

void PrintTo(const qemu_setup& s, std::ostream* out) { *out << s.name; }

const qemu_setup setups[] = {
    {"bare", "", "", 0, 0, false, false, runs_as::real_mode},
    {"himemx", "DEVICE=A:\\HIMEMX.EXE\r\n", "", 0, 0, true, false, runs_as::real_mode},
    {"jemmex", "DEVICE=A:\\JEMMEX.EXE\r\n", "", 1, 1, true, false, runs_as::vcpi_client},
    {"himemx_jemm386", "DEVICE=A:\\HIMEMX.EXE\r\nDEVICE=A:\\JEMM386.EXE\r\n", "", 1, 1, true, false,
     runs_as::vcpi_client},
    {"hdpmi32_real", "", "A:\\HDPMI32.EXE -r > NUL\r\n", 0, 0, false, true, runs_as::dpmi_client},
    {"hdpmi32_himemx", "DEVICE=A:\\HIMEMX.EXE\r\n", "A:\\HDPMI32.EXE -r > NUL\r\n", 0, 0, true,
     true, runs_as::dpmi_client},
    {"hdpmi32_jemmex", "DEVICE=A:\\JEMMEX.EXE\r\n", "A:\\HDPMI32.EXE -r > NUL\r\n", 1, 1, true,
     true, runs_as::dpmi_client},
    {"jemmex_novcpi", "DEVICE=A:\\JEMMEX.EXE NOVCPI\r\n", "", 1, 0, true, false, runs_as::refused},
};

const char* const refusal = v86_refusal;

// The player's line for a file it cannot open, and its usage line.
const char* const cannot_open = "Can't open file.\r\nUsage: A:\\ONEBIT.EXE wait [filename]\r\n";

// What the parts folder must hold, and the programs of the build.
const char* const part_files[] = {"freedos-boot-1440k.img",
                                  "HIMEMX.EXE",
                                  "JEMMEX.EXE",
                                  "JEMM386.EXE",
                                  "HDPMI32.EXE",
                                  "MEMSTAT.EXE",
                                  "XMSSTAT.EXE",
                                  "EMSSTAT.EXE",
                                  "DPMI.EXE"};
const char* const image_files[] = {"ONEBIT.EXE",   "ONECAL.EXE", "IRQTEST.COM",
                                   "DOSSTATE.COM", "ERRTO.COM",  "PROBE.COM"};

// Why the QEMU tests cannot run here, or "".
std::string missing_parts() {
  for (const char* f : part_files)
    if (!std::filesystem::exists(parts_dir() + "/" + f))
      return "skipped: the DOS parts folder " + parts_dir() + " has no " + f +
             " (set ONEBIT_DOS_PARTS or the CMake cache variable ONEBIT_DOS_PARTS; "
             "docs/testing.md says where each part comes from)";
  return "";
}

// One event of QEMU's log, at the count of port 0x61 writes before it.
struct port_write {
  size_t at;
  uint16_t port;
  uint8_t value;
};
struct interrupt_entry {
  size_t at;
  int vector;
  bool software;
  uint32_t eax;
};
struct run_mark {
  size_t at;
  std::string text;
};

// What the tests take from QEMU's log: every value written to port 0x61, the
// counter writes (0x40-0x43), IRQ 0's rising edges, the marks PROBE M wrote
// to port E9h, the protected-mode interrupts and exceptions (vector, software
// or not, EAX), and the last lines about exceptions and resets.
struct qemu_log {
  std::vector<uint8_t> speaker;
  std::vector<port_write> timer;
  std::vector<size_t> irq0_rises;
  std::vector<run_mark> marks;
  std::vector<interrupt_entry> interrupts;
  std::deque<std::string> last_faults;
  bool triple_fault = false;
  std::string pending_mark;
  std::string partial_line;
};

uint64_t hex_after(std::string_view line, std::string_view key) {
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return 0;
  return strtoull(std::string(line.substr(at + key.size(), 16)).c_str(), nullptr, 16);
}

void read_line(qemu_log& log, std::string_view line) {
  if (line.starts_with("memory_region_ops_write ")) {
    const size_t name_at = line.rfind("name '");
    if (name_at == std::string_view::npos) return;
    const std::string_view name = line.substr(name_at + 6);
    if (name.starts_with("pcspk'")) {
      log.speaker.push_back(static_cast<uint8_t>(hex_after(line, " value 0x")));
    } else if (name.starts_with("pit'")) {
      log.timer.push_back({log.speaker.size(), static_cast<uint16_t>(hex_after(line, " addr 0x")),
                           static_cast<uint8_t>(hex_after(line, " value 0x"))});
    } else if (name.starts_with("isa-debugcon'")) {
      const char c = static_cast<char>(hex_after(line, " value 0x"));
      if (c == '\n') {
        log.marks.push_back({log.speaker.size(), log.pending_mark});
        log.pending_mark.clear();
      } else {
        log.pending_mark += c;
      }
    }
  } else if (line == "pic_set_irq master 1 irq 0 level 1") {
    log.irq0_rises.push_back(log.speaker.size());
  } else if (const size_t v = line.find(": v="); v != std::string_view::npos && v < 12) {
    const int vector = static_cast<int>(hex_after(line, ": v="));
    const bool software = line.find(" i=1 ") != std::string_view::npos;
    log.interrupts.push_back({log.speaker.size(), vector, software,
                              static_cast<uint32_t>(hex_after(line, "env->regs[R_EAX]="))});
    if (!software && vector < 0x20) {
      log.last_faults.emplace_back(line);
      if (log.last_faults.size() > 16) log.last_faults.pop_front();
    }
  } else if (line.starts_with("Triple fault") || line.starts_with("CPU Reset")) {
    log.triple_fault = log.triple_fault || line.starts_with("Triple fault");
    log.last_faults.emplace_back(line);
  }
}

void read_log_text(qemu_log& log, const char* data, size_t n) {
  std::string& rest = log.partial_line;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] != '\n') continue;
    if (rest.empty()) {
      read_line(log, std::string_view(data + start, i - start));
    } else {
      rest.append(data + start, i - start);
      read_line(log, rest);
      rest.clear();
    }
    start = i + 1;
  }
  rest.append(data + start, n - start);
}

// A boot: the files put on the floppy beside the set-up's parts, the cases
// (batch lines), QEMU's extra options, and a hard disk image (drive C:)
// holding `disk_files` when there are any.
struct boot_request {
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::string> commands;
  std::vector<std::string> qemu_options;
  std::vector<std::pair<std::string, std::string>> disk_files;
  double timeout_seconds = 120;
};

// mtools: true when it ran and ended with 0.
bool mtools(const std::vector<std::string>& argv, std::string* why) {
  child_request request;
  request.argv = argv;
  request.env = {"MTOOLS_SKIP_CHECK=1"};
  const child_outcome outcome = run_child(request, 60);
  if (describe_end(outcome) == "exit 0") return true;
  *why = argv[0] + ": " + describe_end(outcome) + " " + outcome.err;
  return false;
}

// A FAT16 hard disk of 16 MiB, one primary partition from sector 63, with
// `files` on it: the partition table written here, the file system by mformat.
bool make_disk(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& dir, std::string* why) {
  constexpr int sectors = 32768;  // 16 heads, 32 sectors, 64 cylinders
  {
    std::string mbr(512, '\0');
    // The partition entry: active; its first sector in CHS (head 1, sector
    // 32, cylinder 0: LBA 63); FAT16 (06h); its last (head 15, sector 32,
    // cylinder 63); then the first sector and the count as LBA.
    const uint32_t first = 63, count = sectors - 63;
    // clang-format off
    const unsigned char entry[16] = {
        0x80, 1, 32, 0, 0x06, 15, 32, 63,
        static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8), 0, 0,
        static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8), 0, 0};
    // clang-format on
    memcpy(&mbr[446], entry, 16);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    std::string image = mbr + std::string((sectors - 1) * 512, '\0');
    if (!write_bytes(path, image)) {
      *why = "cannot write " + path;
      return false;
    }
  }
  const std::string partition = path + "@@" + std::to_string(63 * 512);
  if (!mtools({MFORMAT, "-i", partition, "-h", "16", "-s", "32", "-t", "64", "-H", "63", "::"},
              why))
    return false;
  std::vector<std::string> copy = {MCOPY, "-i", partition, "-o"};
  for (const auto& [name, bytes] : files) {
    if (!write_bytes(dir + "/" + name, bytes)) return false;
    copy.push_back(dir + "/" + name);
  }
  copy.push_back("::");
  return mtools(copy, why);
}

struct boot_outcome {
  qemu_log log;
  int status = -1;          // QEMU's exit status; 33 when the batch came to its end
  std::string end;          // describe_end
  std::string qemu_errors;  // QEMU's standard error
};

// The machine's own lines: what a reset or a machine that stopped left in
// the log, for a failure's message.
std::string faults_of(const boot_outcome& b) {
  std::string text = b.log.marks.empty() ? "" : "\n  after the mark " + b.log.marks.back().text;
  for (const auto& l : b.log.last_faults) text += "\n  " + l;
  return text;
}

// Boots the floppy with `setup` and runs the request's commands; the files
// the batch wrote are then in dir/out/ (their DOS names). A reset (QEMU's
// status 0 under -no-reboot) or a batch that did not come to its end is a
// failure that shows the exceptions of the log.
boot_outcome boot(const std::string& dir, const qemu_setup& setup, const boot_request& request) {
  boot_outcome result;
  const std::string floppy = dir + "/floppy.img";
  const std::string files = dir + "/files";
  const std::string out = dir + "/out";
  std::filesystem::create_directories(files);
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::error_code error;
  std::filesystem::copy_file(parts_dir() + "/freedos-boot-1440k.img", floppy,
                             std::filesystem::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "cannot copy the floppy: " << error.message();
  chmod(floppy.c_str(), 0644);
  std::string config = std::string("SWITCHES=/N\r\nFILES=30\r\nBUFFERS=20\r\n") + setup.config +
                       "SHELL=A:\\COMMAND.COM /E:1024 /P\r\n";
  std::string autoexec = std::string("@ECHO OFF\r\nA:\r\n") + setup.autoexec;
  for (const auto& c : request.commands) autoexec += c + "\r\n";
  autoexec += "PROBE X\r\n";
  std::vector<std::string> copy = {MCOPY, "-i", floppy, "-o"};
  for (const char* f : part_files)
    if (std::string(f).ends_with(".EXE")) copy.push_back(parts_dir() + "/" + f);
  for (const char* f : image_files) copy.push_back(std::string(DOS_IMAGES) + "/" + f);
  std::vector<std::pair<std::string, std::string>> written = request.files;
  written.push_back({"CONFIG.SYS", config});
  written.push_back({"AUTOEXEC.BAT", autoexec});
  for (const auto& [name, bytes] : written) {
    EXPECT_TRUE(write_bytes(files + "/" + name, bytes));
    copy.push_back(files + "/" + name);
  }
  copy.push_back("::");
  std::string why;
  if (!mtools(copy, &why)) {
    ADD_FAILURE() << "cannot put the files on the floppy: " << why;
    return result;
  }

  std::vector<std::string> argv = {QEMU,       "-M",
                                   "pc",       "-m",
                                   "64",       "-display",
                                   "none",     "-no-reboot",
                                   "-serial",  "null",
                                   "-monitor", "none",
                                   "-boot",    "a",
                                   "-drive",   "file=" + floppy + ",format=raw,if=floppy",
                                   "-device",  "isa-debug-exit,iobase=0xf4,iosize=0x04",
                                   "-device",  "isa-debugcon,iobase=0xe9,chardev=marks",
                                   "-chardev", "null,id=marks",
                                   "-icount",  "shift=4,sleep=off",
                                   "-trace",   "memory_region_ops_write",
                                   "-trace",   "pic_set_irq",
                                   "-d",       "int,cpu_reset,guest_errors"};
  if (!request.disk_files.empty()) {
    const std::string disk = dir + "/disk.img";
    if (!make_disk(disk, request.disk_files, files, &why)) {
      ADD_FAILURE() << "cannot make the hard disk: " << why;
      return result;
    }
    argv.insert(argv.end(), {"-drive", "file=" + disk + ",format=raw,if=ide,index=0"});
  }
  argv.insert(argv.end(), request.qemu_options.begin(), request.qemu_options.end());
  // The log is read from a FIFO as QEMU writes it: a play of 4 MiB of bits
  // is some 3.5 GB of it.
  const std::string fifo = dir + "/qemu.log";
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the log's FIFO";
    return result;
  }
  argv.insert(argv.end(), {"-D", fifo});
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0)
      read_log_text(result.log, buffer.data(), static_cast<size_t>(n));
    close(fd);
  });
  child_request qemu;
  qemu.argv = argv;
  qemu.env = {"HOME=" + dir};
  const child_outcome outcome = run_child(qemu, request.timeout_seconds);
  // A QEMU that never opened the log leaves the reader waiting for a writer.
  const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (unblock >= 0) close(unblock);
  reader.join();
  result.end = describe_end(outcome);
  result.qemu_errors = outcome.err;
  if (WIFEXITED(outcome.wait_status) && !outcome.timed_out)
    result.status = WEXITSTATUS(outcome.wait_status);
  EXPECT_NE(result.status, 0) << "the machine reset (a triple fault):" << faults_of(result);
  EXPECT_EQ(result.status, 33) << "the batch did not come to its end: QEMU " << result.end << " "
                               << outcome.err << faults_of(result);
  if (!mtools({MCOPY, "-i", floppy, "-n", "::*.TXT", out + "/"}, &why) && result.status == 33)
    ADD_FAILURE() << "cannot read the results back: " << why;
  return result;
}

// A file the batch wrote, "" where there is none.
std::string result_file(const std::string& dir, const std::string& name) {
  return read_bytes(dir + "/out/" + name);
}

// The batch lines of one run: PROBE M NAME marks the log, ERRTO points
// handle 2 at ENAME.TXT, standard output goes to ONAME.TXT, the exit status
// to LNAME.TXT (a line for each of 1, 2 and 255 that it reaches: FreeCOM
// opens a line's redirection before it looks at its IF), and the DOS's state to
// SNAME.TXT after it (a mark "-" first, so that the run's part of the log
// ends where the probes start).
std::vector<std::string> state_commands(const std::string& file) {
  return {"DOSSTATE > " + file, "MEMSTAT >> " + file, "XMSSTAT >> " + file, "EMSSTAT >> " + file,
          "DPMI >> " + file};
}

std::vector<std::string> run_commands(const std::string& name, const std::string& command) {
  std::vector<std::string> c = {"PROBE M " + name,
                                "ERRTO E" + name + ".TXT " + command + " > O" + name + ".TXT",
                                "IF ERRORLEVEL 1 ECHO 1 >> L" + name + ".TXT",
                                "IF ERRORLEVEL 2 ECHO 2 >> L" + name + ".TXT",
                                "IF ERRORLEVEL 255 ECHO 255 >> L" + name + ".TXT",
                                "PROBE M -"};
  for (const auto& s : state_commands("S" + name + ".TXT")) c.push_back(s);
  return c;
}

// The state before the runs, taken after a warm-up run of the program that
// asks the host for more memory than the machine has (WARM.WAV declares
// 2 GiB of data: "No enough memory."). A DPMI host grows its own pool at
// its first clients, once, and keeps what it took while it stays resident:
// HDPMI32 over JEMMEX takes 4 KiB at its first client's first block and
// 8 KiB more, with an XMS block of its own, at the first request it cannot
// meet; HDPMI32 -r, with no XMS to grow by, takes all the extended memory
// INT 15h reports at that request (AH=88h answers 0 from then on, E801h
// fails). That is the host's, not its client's: the same run again, and
// every other run after it, leaves every figure as it was. The state is
// taken twice, so that a probe that changes it shows.
std::vector<std::string> state_before(boot_request& request) {
  request.files.push_back(
      {"WARM.WAV", wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", 0x7FFFFFF0, "\x80\x80"))});
  std::vector<std::string> c = {"ERRTO WARM.TXT ONEBIT.EXE 100 WARM.WAV > NUL"};
  for (const auto& s : state_commands("W.TXT")) c.push_back(s);
  for (const auto& s : state_commands("S.TXT")) c.push_back(s);
  return c;
}

// The exit status from LNAME.TXT: the last of its lines, 0 without one (2
// stands for 2 to 254).
int exit_status(const std::string& dir, const std::string& name) {
  std::istringstream in(result_file(dir, "L" + name + ".TXT"));
  int status = 0, value;
  while (in >> value) status = value;
  return status;
}

void expect_setup(const std::string& dir, const qemu_setup& setup) {
  const std::string state = result_file(dir, "S.TXT");
  ASSERT_FALSE(state.empty()) << "no state was written";
  std::istringstream in(state);
  int v86 = -1, vcpi = -1;
  in >> v86 >> vcpi;
  ASSERT_EQ(v86, setup.virtual_8086) << "the set-up is not what it should be:\n" << state;
  ASSERT_EQ(vcpi, setup.vcpi) << state;
  ASSERT_EQ(state.find("DPMI v0.90 host found") != std::string::npos, setup.dpmi_host) << state;
}

// The port 0x61 writes of the run marked `name`: from its mark to the next.
struct run_span {
  size_t begin = 0, end = 0;
  bool found = false;
};

run_span span_of(const qemu_log& log, const std::string& name) {
  run_span s;
  for (size_t i = 0; i < log.marks.size(); ++i)
    if (log.marks[i].text == name) {
      s.begin = log.marks[i].at;
      s.end = i + 1 < log.marks.size() ? log.marks[i + 1].at : log.speaker.size();
      s.found = true;
    }
  return s;
}

// Checks the play of the run marked `name` against the converter's buffer:
// counter 2 put in mode 0 with a count of 1 (0xB0, 1, 0), the window opened
// with the gate on and data 0, one write a bit with bit 0 set and bit 1 the
// bit, every write keeping bits 2 and 3 of the first (the others read back
// the refresh toggle, counter 2's output and the error lines), then the speaker off
// (bits 0 and 1 clear) and counter 2 to 0xB3. Returns the position of the
// first bit's write in the log's speaker values (0 on a failure).
size_t expect_play(const qemu_log& log, const std::string& name,
                   const std::vector<uint8_t>& model) {
  const run_span s = span_of(log, name);
  EXPECT_TRUE(s.found) << "no mark of " << name;
  const size_t bits = model.size() * 8;
  EXPECT_EQ(s.end - s.begin, bits + 2) << "port 0x61 writes in the run, for " << bits << " bits";
  if (!s.found || s.end - s.begin != bits + 2) return 0;
  std::vector<uint8_t> opening;
  size_t closing = 0;
  for (const port_write& w : log.timer) {
    if (w.at == s.begin && (w.port == 0x42 || w.port == 0x43)) opening.push_back(w.value);
    if (w.at == s.end && w.port == 0x43 && w.value == 0xB3) ++closing;
  }
  EXPECT_GE(opening.size(), 3u);
  if (opening.size() >= 3) {
    EXPECT_EQ(std::vector<uint8_t>(opening.end() - 3, opening.end()),
              (std::vector<uint8_t>{0xB0, 0x01, 0x00}));
  }
  EXPECT_EQ(closing, 1u) << "counter 2 to 0xB3 after the speaker off";
  const uint8_t first = log.speaker[s.begin];
  EXPECT_EQ(first & 3, 1) << "the window opens with the gate on and data 0";
  EXPECT_EQ(log.speaker[s.end - 1] & 3, 0) << "the speaker off at the close";
  EXPECT_EQ(log.speaker[s.end - 1] & 0x0C, first & 0x0C);
  size_t wrong = 0, first_wrong = 0;
  for (size_t i = 0; i < bits; ++i) {
    const uint8_t v = log.speaker[s.begin + 1 + i] & 0x0F;
    const uint8_t expected =
        static_cast<uint8_t>((first & 0x0C) | ((model[i / 8] >> (i % 8) & 1) << 1) | 1);
    if (v != expected && wrong++ == 0) first_wrong = i;
  }
  EXPECT_EQ(wrong, 0u) << "bits played other than the model's; the first at bit " << first_wrong
                       << " of " << bits;
  return s.begin + 1;
}

// Under a DPMI host: the client's INT 31h calls in the run marked `name`,
// 0900h (interrupts off) before the window's first bit and 0901h (on) after
// its last, none in between.
void expect_dpmi_window(const qemu_log& log, const std::string& name, size_t first_bit,
                        size_t bits) {
  const run_span s = span_of(log, name);
  bool off_before = false, on_after = false;
  size_t inside = 0;
  for (const interrupt_entry& e : log.interrupts) {
    if (!e.software || e.vector != 0x31 || e.at < s.begin || e.at > s.end) continue;
    const uint32_t ax = e.eax & 0xFFFF;
    if (e.at <= first_bit && ax == 0x0900) off_before = true;
    if (e.at >= first_bit + bits && ax == 0x0901) on_after = true;
    if (e.at > first_bit && e.at < first_bit + bits) ++inside;
  }
  EXPECT_TRUE(off_before) << "no INT 31h AX=0900h before the window";
  EXPECT_TRUE(on_after) << "no INT 31h AX=0901h after the window";
  EXPECT_EQ(inside, 0u) << "INT 31h calls inside the window";
}

// With ONEBIT_QEMU_KEEP=FOLDER, each test's floppy, disk, files and results
// are kept in FOLDER/TEST, for a look by hand (mdir -i FOLDER/TEST/floppy.img).
template <typename Base>
class qemu_fixture : public with_scratch_dir<Base> {
 protected:
  void SetUp() override {
    const std::string why = missing_parts();
    if (!why.empty()) GTEST_SKIP() << why;
    with_scratch_dir<Base>::SetUp();
  }
  void TearDown() override {
    const char* keep = getenv("ONEBIT_QEMU_KEEP");
    if (keep != nullptr && *keep && !this->dir.empty()) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string(test->test_suite_name()) + "." + test->name();
      for (char& c : name)
        if (c == '/') c = '_';
      std::error_code ignored;
      std::filesystem::remove_all(std::string(keep) + "/" + name, ignored);
      std::filesystem::create_directories(keep, ignored);
      std::filesystem::copy(this->dir, std::string(keep) + "/" + name,
                            std::filesystem::copy_options::recursive, ignored);
    }
    if (!this->dir.empty()) with_scratch_dir<Base>::TearDown();
  }
};

using qemu_dos = qemu_fixture<::testing::TestWithParam<qemu_setup>>;

// The plays of 8 and 16 bits, mono and stereo, as in the DOSBox tests.
struct layout {
  const char* name;
  int channels, bits;
};
const layout layouts[] = {{"M8", 1, 8}, {"S8", 2, 8}, {"M16", 1, 16}, {"S16", 2, 16}};

std::string layout_file(const layout& l) {
  const int frame_bits = l.bits == 8 ? 8 : 16;
  return wav::file(l.channels, 8000, l.bits,
                   sound_samples(5600 / frame_bits, l.channels, l.bits,
                                 static_cast<uint32_t>(l.channels * l.bits)));
}

// The driver's failure table: each gives its message and the usage line on
// handle 2, exit status 1 and nothing on standard output, or, for the plays
// in it, exit 0 and nothing on either; plays of each layout whose port
// writes are exactly the converter's bits; a processor exception and a
// critical error's Abort. After every run the DOS is as it was found
// (DOSSTATE, MEMSTAT, XMSSTAT, EMSSTAT and DPMI print what they printed
// before). Under a DPMI host the client turns interrupts off and on through
// it around the window; under a VCPI server it switches through the server
// (INT 67h DE0Ch). Where the program must refuse (virtual 8086 mode without
// VCPI or DPMI), every run gives the one line and exit 1.
TEST_P(qemu_dos, FailuresPlaysAndTheDosLeftAsFound) {
  const qemu_setup& setup = GetParam();
  boot_request request;
  // The fixtures of the DOSBox tests, with BIG.WAV (600 KiB of bits, more
  // than conventional memory holds), which must play on every set-up.
  write_fixtures(dir);
  std::vector<failure_case> cases = driver_failures;
  cases.push_back({"100 BIG.WAV", ""});
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".WAV")
      request.files.push_back({entry.path().filename().string(), read_bytes(entry.path())});
  for (const layout& l : layouts)
    request.files.push_back({std::string(l.name) + ".WAV", layout_file(l)});
  request.commands = state_before(request);
  for (size_t i = 0; i < cases.size(); ++i)
    for (const auto& c : run_commands("F" + std::to_string(i), "ONEBIT.EXE " + cases[i].operands))
      request.commands.push_back(c);
  for (const layout& l : layouts)
    for (const auto& c :
         run_commands(std::string("P") + l.name, "ONEBIT.EXE 10 " + std::string(l.name) + ".WAV"))
      request.commands.push_back(c);
  // The machine's own ends: a processor exception with 2 MiB held, and
  // (where XMS or a DPMI host is there) a critical error answered Fail,
  // Ignore and Abort.
  const bool critical = setup.xms || setup.expected == runs_as::dpmi_client;
  for (const auto& c : run_commands("X1", "IRQTEST.COM /XMSUD")) request.commands.push_back(c);
  for (const auto& c : run_commands("X3", "IRQTEST.COM /TWOBLOCKS")) request.commands.push_back(c);
  if (critical)
    for (const auto& c : run_commands("X2", "IRQTEST.COM /CRITICAL")) request.commands.push_back(c);
  for (const auto& c : run_commands("X5", "IRQTEST.COM /BREAK")) request.commands.push_back(c);
  const bool dpmi = setup.expected == runs_as::dpmi_client;
  if (dpmi)
    for (const auto& c : run_commands("X4", "IRQTEST.COM /PMCRITICAL"))
      request.commands.push_back(c);
  const boot_outcome b = boot(dir, setup, request);
  ASSERT_EQ(b.status, 33);
  expect_setup(dir, setup);
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = result_file(dir, "S.TXT");
  const bool refused = setup.expected == runs_as::refused;
  {
    SCOPED_TRACE("IRQTEST.COM /XMSUD");
    EXPECT_EQ(result_file(dir, "EX1.TXT"),
              refused ? refusal : "ONEBIT: processor exception 06h; the program ends.\r\n");
    EXPECT_EQ(exit_status(dir, "X1"), refused ? 1 : 255);
    EXPECT_EQ(result_file(dir, "OX1.TXT"), "");
    EXPECT_EQ(result_file(dir, "SX1.TXT"), before) << "the DOS changed";
  }
  {
    // Ctrl-C's handler returns to the program, in real mode and, as a
    // DPMI client, in protected mode.
    SCOPED_TRACE("IRQTEST.COM /BREAK");
    const bool dpmi_client = setup.expected == runs_as::dpmi_client;
    EXPECT_EQ(result_file(dir, "OX5.TXT"), refused ? "" : dpmi_client ? "1 1\r\n" : "1\r\n");
    EXPECT_EQ(exit_status(dir, "X5"), refused ? 1 : 0);
    EXPECT_EQ(result_file(dir, "SX5.TXT"), before) << "the DOS changed";
  }
  {
    // Two blocks of 1 MiB and 1 KiB, each whole, and both given back.
    SCOPED_TRACE("IRQTEST.COM /TWOBLOCKS");
    EXPECT_EQ(result_file(dir, "OX3.TXT"), refused ? "" : "1 1 1\r\n");
    EXPECT_EQ(result_file(dir, "EX3.TXT"), refused ? refusal : "");
    EXPECT_EQ(exit_status(dir, "X3"), refused ? 1 : 0);
    EXPECT_EQ(result_file(dir, "SX3.TXT"), before) << "the DOS changed";
  }
  // The critical error's answers, called as DOS calls the real-mode
  // handler and, under a DPMI host, as a host that routes them calls the
  // protected-mode one.
  const struct {
    const char* name;
    const char* command;
    bool runs;
  } critical_runs[] = {{"X2", "IRQTEST.COM /CRITICAL", critical},
                       {"X4", "IRQTEST.COM /PMCRITICAL", dpmi}};
  for (const auto& r : critical_runs) {
    if (!r.runs) continue;
    SCOPED_TRACE(r.command);
    std::istringstream answers(result_file(dir, "O" + std::string(r.name) + ".TXT"));
    long held = -1, fail = -1, after_fail = -1, ignore = -1, after_ignore = -1, abort = -1,
         after_abort = -1;
    answers >> held >> fail >> after_fail >> ignore >> after_ignore >> abort >> after_abort;
    if (!refused) {
      EXPECT_EQ(fail, 3);
      EXPECT_EQ(ignore, 0);
      EXPECT_EQ(abort, 2);
      // Only the Abort gives the 2 MiB block back, before DOS would end
      // the program.
      EXPECT_EQ(after_fail, held);
      EXPECT_EQ(after_ignore, held);
      EXPECT_GE(after_abort, held + 2048);
    }
    EXPECT_EQ(exit_status(dir, r.name), refused ? 1 : 0);
    EXPECT_EQ(result_file(dir, "S" + std::string(r.name) + ".TXT"), before) << "the DOS changed";
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = "F" + std::to_string(i);
    SCOPED_TRACE("ONEBIT.EXE " + cases[i].operands);
    EXPECT_EQ(result_file(dir, "O" + n + ".TXT"), "");
    if (refused) {
      EXPECT_EQ(result_file(dir, "E" + n + ".TXT"), refusal);
      EXPECT_EQ(exit_status(dir, n), 1);
    } else if (cases[i].message.empty()) {
      EXPECT_EQ(result_file(dir, "E" + n + ".TXT"), "");
      EXPECT_EQ(exit_status(dir, n), 0);
    } else {
      EXPECT_EQ(result_file(dir, "E" + n + ".TXT"),
                cases[i].message + "\r\nUsage: A:\\ONEBIT.EXE wait [filename]\r\n");
      EXPECT_EQ(exit_status(dir, n), 1);
    }
    EXPECT_EQ(result_file(dir, "S" + n + ".TXT"), before) << "the DOS changed";
  }
  for (const layout& l : layouts) {
    const std::string n = std::string("P") + l.name;
    SCOPED_TRACE(std::string("play of ") + l.name);
    EXPECT_EQ(result_file(dir, "O" + n + ".TXT"), "");
    EXPECT_EQ(result_file(dir, "S" + n + ".TXT"), before) << "the DOS changed";
    if (refused) {
      EXPECT_EQ(result_file(dir, "E" + n + ".TXT"), refusal);
      EXPECT_EQ(exit_status(dir, n), 1);
      EXPECT_EQ(span_of(b.log, n).end - span_of(b.log, n).begin, 0u) << "the speaker was touched";
      continue;
    }
    EXPECT_EQ(result_file(dir, "E" + n + ".TXT"), "");
    EXPECT_EQ(exit_status(dir, n), 0);
    const std::vector<uint8_t> model = model_bytes(dir, layout_file(l));
    const size_t first_bit = expect_play(b.log, n, model);
    if (setup.expected == runs_as::dpmi_client && first_bit > 0)
      expect_dpmi_window(b.log, n, first_bit, model.size() * 8);
    if (setup.expected == runs_as::vcpi_client) {
      // The server's switch to protected mode, INT 67h AX=DE0Ch from V86 mode.
      const run_span span = span_of(b.log, n);
      size_t switches = 0;
      for (const interrupt_entry& e : b.log.interrupts)
        switches += e.software && e.vector == 0x67 && (e.eax & 0xFFFF) == 0xDE0C &&
                    e.at >= span.begin && e.at <= span.end;
      EXPECT_GT(switches, 0u) << "no VCPI switch (INT 67h AX=DE0Ch) in the run";
    }
  }
  if (setup.expected == runs_as::real_mode || setup.expected == runs_as::vcpi_client) {
    // Its own switch or the VCPI server's: no DPMI call at all.
    size_t dpmi_calls = 0;
    for (const interrupt_entry& e : b.log.interrupts)
      if (e.software && e.vector == 0x31) ++dpmi_calls;
    EXPECT_EQ(dpmi_calls, 0u);
  }
}

// Files whose bits do not fit in conventional memory: 720 KiB of 8-bit mono
// from the floppy, and 4 MiB and 16 KiB from the hard disk (C:), beyond the
// first 4 MiB of memory and the first page table of a VCPI client. Each plays
// at wait 0 into exactly the converter's bits, and leaves the DOS as found.
// The machine has 64 MiB, so every set-up that runs the program has the
// memory: by XMS, by DPMI, or, with neither, from the extended memory the
// BIOS reports.
TEST_P(qemu_dos, FilesBeyondConventionalMemoryAndBeyond4MiBPlayExactly) {
  const qemu_setup& setup = GetParam();
  if (setup.expected == runs_as::refused) GTEST_SKIP() << "the program refuses to run here";
  const struct {
    const char* name;
    const char* path;
    std::string file;
  } plays[] = {
      {"L1", "L1.WAV", wav::file(1, 8000, 8, full_scale_runs(720 * 1024, 3))},
      {"L4", "C:\\L4.WAV", wav::file(1, 8000, 8, full_scale_runs((4 << 20) + (16 << 10), 5))},
  };
  boot_request request;
  request.files.push_back({"L1.WAV", plays[0].file});
  request.disk_files.push_back({"L4.WAV", plays[1].file});
  request.commands = state_before(request);
  for (const auto& p : plays)
    for (const auto& c : run_commands(p.name, std::string("ONEBIT.EXE 0 ") + p.path))
      request.commands.push_back(c);
  request.timeout_seconds = 280;
  const boot_outcome b = boot(dir, setup, request);
  ASSERT_EQ(b.status, 33);
  expect_setup(dir, setup);
  const std::string before = result_file(dir, "S.TXT");
  for (const auto& p : plays) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(result_file(dir, "E" + std::string(p.name) + ".TXT"), "");
    EXPECT_EQ(result_file(dir, "O" + std::string(p.name) + ".TXT"), "");
    EXPECT_EQ(exit_status(dir, p.name), 0);
    EXPECT_EQ(result_file(dir, "S" + std::string(p.name) + ".TXT"), before) << "the DOS changed";
    const std::vector<uint8_t> model = model_bytes(dir, p.file);
    const size_t first_bit = expect_play(b.log, p.name, model);
    if (setup.expected == runs_as::dpmi_client && first_bit > 0)
      expect_dpmi_window(b.log, p.name, first_bit, model.size() * 8);
  }
}

// DOS's own critical error: drive B: is there but holds no disk, so that any
// file named on it makes DOS raise INT 24h ("not ready", Fail allowed) from
// inside the program's open, under whatever the set-up loaded. Each run
// gives the open's message and the usage line, exit 1, and leaves the DOS
// as found; a play after them is exact, and so is ONECAL's refusal of the
// same name, which reads the file the same way.
TEST_P(qemu_dos, ACriticalErrorOfDosItselfIsAnsweredAndTheDosLeftAsFound) {
  const qemu_setup& setup = GetParam();
  const layout& l = layouts[0];
  boot_request request;
  request.qemu_options = {"-drive", "if=floppy,index=1"};
  request.files.push_back({"M8.WAV", layout_file(l)});
  request.commands = state_before(request);
  const struct {
    const char* name;
    const char* command;
    const char* message;
  } runs[] = {
      {"B1", "ONEBIT.EXE 100 B:\\A.WAV", cannot_open},
      {"B2", "ONEBIT.EXE 100 B:A.WAV", cannot_open},
      {"B3", "ONECAL.EXE B:\\A.WAV", "ONECAL: B:\\A.WAV: Can't open file.\r\n"},
  };
  for (const auto& r : runs)
    for (const auto& c : run_commands(r.name, r.command)) request.commands.push_back(c);
  for (const auto& c : run_commands("PM8", "ONEBIT.EXE 10 M8.WAV")) request.commands.push_back(c);
  const boot_outcome b = boot(dir, setup, request);
  ASSERT_EQ(b.status, 33);
  expect_setup(dir, setup);
  const std::string before = result_file(dir, "S.TXT");
  const bool refused = setup.expected == runs_as::refused;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(result_file(dir, "E" + std::string(r.name) + ".TXT"), refused ? refusal : r.message);
    EXPECT_EQ(result_file(dir, "O" + std::string(r.name) + ".TXT"), "");
    EXPECT_EQ(exit_status(dir, r.name), 1);
    EXPECT_EQ(result_file(dir, "S" + std::string(r.name) + ".TXT"), before) << "the DOS changed";
  }
  if (refused) return;
  SCOPED_TRACE("the play after them");
  EXPECT_EQ(result_file(dir, "EPM8.TXT"), "");
  EXPECT_EQ(exit_status(dir, "PM8"), 0);
  EXPECT_EQ(result_file(dir, "SPM8.TXT"), before) << "the DOS changed";
  const std::vector<uint8_t> model = model_bytes(dir, layout_file(l));
  const size_t first_bit = expect_play(b.log, "PM8", model);
  if (setup.expected == runs_as::dpmi_client && first_bit > 0)
    expect_dpmi_window(b.log, "PM8", first_bit, model.size() * 8);
}

// HDPMI32 loaded without -r stays for its next client only and leaves with
// it, which it can only do where its real-mode vectors are as it set them
// when the client ends. A critical error in that client is answered as
// under a resident host, and the host goes: the DOS after the run is the
// DOS before HDPMI32 was loaded. Then a play without the host is exact.
TEST_P(qemu_dos, AHostLoadedForOneClientAnswersItsCriticalErrorAndLeaves) {
  const qemu_setup& setup = GetParam();
  if (setup.dpmi_host || setup.expected == runs_as::refused)
    GTEST_SKIP() << "for the set-ups that load no DPMI host and run the program";
  const layout& l = layouts[0];
  boot_request request;
  request.qemu_options = {"-drive", "if=floppy,index=1"};
  request.files.push_back({"M8.WAV", layout_file(l)});
  for (const auto& s : state_commands("W.TXT")) request.commands.push_back(s);
  for (const auto& s : state_commands("S.TXT")) request.commands.push_back(s);
  request.commands.push_back("A:\\HDPMI32.EXE > NUL");
  for (const auto& c : run_commands("H1", "ONEBIT.EXE 100 B:\\A.WAV"))
    request.commands.push_back(c);
  for (const auto& c : run_commands("PM8", "ONEBIT.EXE 10 M8.WAV")) request.commands.push_back(c);
  const boot_outcome b = boot(dir, setup, request);
  ASSERT_EQ(b.status, 33);
  expect_setup(dir, setup);
  const std::string before = result_file(dir, "S.TXT");
  EXPECT_EQ(result_file(dir, "EH1.TXT"), cannot_open);
  EXPECT_EQ(result_file(dir, "OH1.TXT"), "");
  EXPECT_EQ(exit_status(dir, "H1"), 1);
  EXPECT_EQ(result_file(dir, "SH1.TXT"), before) << "the host stayed, or the DOS changed";
  const run_span span = span_of(b.log, "H1");
  size_t dpmi_calls = 0;
  for (const interrupt_entry& e : b.log.interrupts)
    dpmi_calls += e.software && e.vector == 0x31 && e.at >= span.begin && e.at <= span.end;
  EXPECT_GT(dpmi_calls, 0u) << "the run was no client of the host";
  EXPECT_EQ(result_file(dir, "EPM8.TXT"), "");
  EXPECT_EQ(exit_status(dir, "PM8"), 0);
  EXPECT_EQ(result_file(dir, "SPM8.TXT"), before) << "the DOS changed";
  expect_play(b.log, "PM8", model_bytes(dir, layout_file(l)));
}

// PROBE C's line: the midnight flag and the tick count, then DOS's date and
// time.
struct dos_clock {
  int flag = -1;
  long ticks = -1;
  int year = 0, month = 0, day = 0, hours = -1, minutes = -1, seconds = -1;
};

dos_clock read_clock(const std::string& text) {
  std::istringstream in(text);
  dos_clock c;
  in >> c.flag >> c.ticks >> c.year >> c.month >> c.day >> c.hours >> c.minutes >> c.seconds;
  return c;
}

// Counter 0's period: 65536 counts of 1.193182 MHz, the count SeaBIOS gives
// it (the last two bytes written to port 0x40 before `at` must be 0).
constexpr double counter0_period = 65536 / 1193182.0;

bool counter0_full_period_before(const qemu_log& log, size_t at) {
  std::vector<uint8_t> counts;
  for (const port_write& w : log.timer)
    if (w.at <= at && w.port == 0x40) counts.push_back(w.value);
  return counts.size() >= 2 && counts[counts.size() - 1] == 0 && counts[counts.size() - 2] == 0;
}

// A play's bit time in the guest's time: counter 0 runs on QEMU's virtual
// clock, which under -icount is the count of instructions run, and IRQ 0's
// line rises once a period whatever the processor's interrupt flag. The bit
// time is the periods over the bits between the first and last rise inside
// the play; every period must hold the same bits to one (a clock that
// followed the host's pace would not). 0 where fewer than three rises fall
// inside.
double bit_seconds(const qemu_log& log, size_t first_bit, size_t bits) {
  std::vector<size_t> rises;
  for (size_t r : log.irq0_rises)
    if (r > first_bit && r < first_bit + bits) rises.push_back(r);
  if (rises.size() < 3) return 0;
  const double per_period =
      static_cast<double>(rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
  for (size_t i = 1; i < rises.size(); ++i)
    EXPECT_NEAR(static_cast<double>(rises[i] - rises[i - 1]), per_period, 1.0)
        << "the bits of counter 0's period " << i;
  return counter0_period / per_period;
}

using qemu_dos_clock = qemu_dos;

// ONECAL under -icount finds the wait for a 1 kHz tone (8000 frames/s,
// 64,000 bits/s); then, on a clock started two seconds before midnight
// (-rtc base=...,clock=vm: the real-time clock on the guest's time too), the
// tone plays at that wait across midnight: counter 0 times its bits within
// 1% of 1 kHz (and within 0.1% of the pitch ONECAL stated, which it timed
// by counter 2), DOS's date moves on once and stays there, and the DOS is
// as found.
TEST_P(qemu_dos_clock, OnecalsWaitPlaysTheToneWithinOnePercentAcrossMidnight) {
  const qemu_setup& setup = GetParam();
  const std::string tone = tone_file(1000, 3);
  boot_request calibration;
  calibration.files.push_back({"TONE.WAV", tone});
  calibration.commands = state_before(calibration);
  for (const auto& c : run_commands("CAL", "ONECAL.EXE TONE.WAV"))
    calibration.commands.push_back(c);
  const boot_outcome first = boot(dir, setup, calibration);
  ASSERT_EQ(first.status, 33);
  expect_setup(dir, setup);
  EXPECT_EQ(result_file(dir, "SCAL.TXT"), result_file(dir, "S.TXT")) << "the DOS changed";
  if (setup.expected == runs_as::refused) {
    EXPECT_EQ(result_file(dir, "ECAL.TXT"), refusal);
    EXPECT_EQ(exit_status(dir, "CAL"), 1);
    return;
  }
  const found_wait found = parse_found_wait(result_file(dir, "OCAL.TXT"), "TONE.WAV");
  ASSERT_GE(found.wait, 0) << "ONECAL wrote: " << found.line << result_file(dir, "ECAL.TXT");
  EXPECT_EQ(exit_status(dir, "CAL"), 0);

  boot_request play;
  play.files.push_back({"TONE.WAV", tone});
  play.qemu_options = {"-rtc", "base=2027-01-03T23:59:58,clock=vm"};
  play.commands = {
      "PROBE C > C0.TXT",
      "PROBE M TONE",
      "ERRTO ETONE.TXT ONEBIT.EXE " + std::to_string(found.wait) + " TONE.WAV > OTONE.TXT",
      "IF ERRORLEVEL 1 ECHO 1 >> LTONE.TXT",
      "PROBE M -",
      "PROBE C > C1.TXT"};
  for (const auto& c : state_commands("S.TXT")) play.commands.push_back(c);
  play.commands.push_back("PROBE C > C2.TXT");
  const boot_outcome second = boot(dir, setup, play);
  ASSERT_EQ(second.status, 33);
  EXPECT_EQ(result_file(dir, "ETONE.TXT"), "");
  EXPECT_EQ(exit_status(dir, "TONE"), 0);
  const std::vector<uint8_t> model = model_bytes(dir, tone);
  const size_t first_bit = expect_play(second.log, "TONE", model);
  ASSERT_GT(first_bit, 0u);
  EXPECT_TRUE(counter0_full_period_before(second.log, first_bit));
  const double bit = bit_seconds(second.log, first_bit, model.size() * 8);
  ASSERT_GT(bit, 0) << "counter 0 did not time the play";
  const double hz = 1 / (64 * bit);
  printf("wait %ld: a bit %.4f us in the guest's time, the tone %.2f Hz (ONECAL said %+.4f%%)\n",
         found.wait, bit * 1e6, hz, found.error_percent);
  EXPECT_NEAR(hz, 1000, 10);
  EXPECT_NEAR(100 * (hz / 1000 - 1), found.error_percent, 0.1);

  const dos_clock before = read_clock(result_file(dir, "C0.TXT"));
  const dos_clock after = read_clock(result_file(dir, "C1.TXT"));
  const dos_clock later = read_clock(result_file(dir, "C2.TXT"));
  ASSERT_EQ(before.hours, 23) << "the play did not start before midnight";
  EXPECT_EQ(before.day, 3);
  EXPECT_EQ(after.hours, 0) << "the play did not end after midnight";
  EXPECT_EQ(after.day, 4) << "DOS's date did not move on";
  EXPECT_EQ(later.day, 4) << "DOS's date moved on twice";
  EXPECT_LT(after.ticks, 200) << "the tick count does not follow the clock";
}

// A midnight flag pending when a window opens is the program's to leave for
// DOS: PROBE H hooks INT 1Ah so that a tick count read made with interrupts
// off, as the window's first read is, finds the flag set, as if midnight had
// just passed (DOS's own reads, with interrupts on, find nothing: FreeDOS
// takes the flag at every EXEC, so a flag set from the batch would never
// reach the program). After ONECAL, an exception in a playback window
// (IRQTEST /WINDOW, closed by the fault path) and a play, DOS's date must
// have moved on exactly one day each; and not without a run.
TEST_P(qemu_dos_clock, AMidnightFlagPendingAtTheWindowsOpeningIsLeftForDos) {
  const qemu_setup& setup = GetParam();
  if (setup.expected == runs_as::refused) GTEST_SKIP() << "the programs refuse at once here";
  boot_request request;
  request.files.push_back({"T.WAV", tone_file(1000, 0.2)});
  const char* const runs[] = {"ONECAL.EXE T.WAV", "IRQTEST.COM /WINDOW", "ONEBIT.EXE 10 T.WAV",
                              "PROBE C"};
  request.commands = {"PROBE C > C0.TXT", "PROBE H"};
  for (size_t i = 0; i < std::size(runs); ++i) {
    const std::string n = std::to_string(i + 1);
    request.commands.push_back(std::string(runs[i]) + " > T" + n + ".TXT");
    request.commands.push_back("PROBE C > C" + n + ".TXT");
  }
  const boot_outcome b = boot(dir, setup, request);
  ASSERT_EQ(b.status, 33);
  dos_clock previous = read_clock(result_file(dir, "C0.TXT"));
  ASSERT_GT(previous.year, 0) << "no clock line";
  for (size_t i = 0; i < std::size(runs); ++i) {
    const std::string n = std::to_string(i + 1);
    SCOPED_TRACE(runs[i]);
    const dos_clock c = read_clock(result_file(dir, "C" + n + ".TXT"));
    const int days = i + 1 < std::size(runs) ? 1 : 0;
    EXPECT_EQ(c.day, previous.day + days)
        << "DOS's date moved from day " << previous.day << " to " << c.day << "; the run printed "
        << result_file(dir, "T" + n + ".TXT");
    previous = c;
  }
}

using qemu_dos_figures = qemu_fixture<::testing::Test>;

// The figures, in the guest's time under -icount, on every set-up that runs
// the program: a play's bit time at wait 300 (timed by counter 0 as above),
// which must be real mode's on every one within 1% (the same loop), and the
// cost of one INT 1Ah call from protected mode as the window's edges make it
// (IRQTEST /BIOS: two pulses of the speaker, each 1000 tick reads long, with
// counter 0 put at a period of 100.6 us by PROBE P, so that IRQ 0's rises
// inside a pulse time it to a period).
TEST_F(qemu_dos_figures, ABitLastsTheSameOnEverySetUpAndABiosCallsCost) {
  const std::string file = wav::file(1, 8000, 8, sound_samples(8000, 1, 8, 5));
  const std::vector<uint8_t> model = model_bytes(dir, file);
  constexpr double fast_period = 120 / 1193182.0;
  double real_mode_bit = 0;
  for (const qemu_setup& setup : setups) {
    if (setup.expected == runs_as::refused) continue;
    SCOPED_TRACE(setup.name);
    boot_request request;
    request.files.push_back({"PLAY.WAV", file});
    request.commands = {"PROBE M BIT",  "ONEBIT.EXE 300 PLAY.WAV", "PROBE M -", "PROBE P",
                        "PROBE M BIOS", "IRQTEST.COM /BIOS",       "PROBE M -", "PROBE R"};
    const boot_outcome b = boot(dir, setup, request);
    if (b.status != 33) continue;
    const size_t first_bit = expect_play(b.log, "BIT", model);
    const double bit = first_bit > 0 ? bit_seconds(b.log, first_bit, model.size() * 8) : 0;
    // The pulses: the speaker's writes in IRQTEST's run, high from the first
    // to the second and from the third to the fourth.
    const run_span s = span_of(b.log, "BIOS");
    double call_us[2] = {0, 0};
    if (s.found && s.end - s.begin >= 4) {
      for (int k = 0; k < 2; ++k) {
        size_t rises = 0;
        for (size_t r : b.log.irq0_rises) rises += r > s.begin + 2 * k && r <= s.begin + 2 * k + 1;
        call_us[k] = static_cast<double>(rises) * fast_period * 1e6 / 1000;
      }
      EXPECT_NEAR(call_us[0], call_us[1], 2 * fast_period * 1e6 / 1000);
    } else {
      ADD_FAILURE() << "IRQTEST /BIOS made no pulses";
    }
    printf("%s: a bit at wait 300 %.4f us, an INT 1Ah call from protected mode %.1f us\n",
           setup.name, bit * 1e6, (call_us[0] + call_us[1]) / 2);
    if (setup.expected == runs_as::real_mode && real_mode_bit == 0) real_mode_bit = bit;
    if (real_mode_bit > 0) {
      EXPECT_NEAR(bit, real_mode_bit, 0.01 * real_mode_bit);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(setups, qemu_dos_clock, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(setups, qemu_dos, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
