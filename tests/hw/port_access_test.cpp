// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the real ports tell the user when they cannot be had, the lock that
// keeps a second player off the speaker, and the kernel's own speaker driver
// found in a sysfs tree made here.
#include "platform/linux/port_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/linux/rt_throttling.h"

namespace {

constexpr char no_privilege[] = "Can't access the speaker ports (needs root or CAP_SYS_RAWIO).";
constexpr char advice[] =
    " forbids direct port access even to root; boot without lockdown (Secure Boot off, or a "
    "kernel without it), or use the emulated PC (build/onebit) or DOS.";

constexpr char no_ioperm[] =
    "Can't access the speaker ports: this kernel is built without direct port access (ioperm); "
    "boot a kernel that has it (CONFIG_X86_IOPL_IOPERM), or use the emulated PC (build/onebit) or "
    "DOS.";

std::string lockdown_line(const std::string& mode) {
  return "Can't access the speaker ports: the kernel's lockdown" + mode + advice;
}

TEST(LinuxPortRefusal, NamesTheCauseThatHolds) {
  const struct {
    int error;
    bool rawio_held;
    const char* lockdown;
    std::string line;
  } cases[] = {
      // No capability and no lockdown seen: the privilege.
      {EPERM, false, nullptr, no_privilege},
      {EPERM, false, "", no_privilege},
      {EPERM, false, "[none] integrity confidentiality\n", no_privilege},
      // A lockdown in force: named, its mode too, with or without the
      // capability (root would be refused as well).
      {EPERM, true, "none [integrity] confidentiality\n", lockdown_line(" (integrity)")},
      {EPERM, true, "none integrity [confidentiality]\n", lockdown_line(" (confidentiality)")},
      {EPERM, false, "none [integrity] confidentiality\n", lockdown_line(" (integrity)")},
      {EPERM, false, "none integrity [confidentiality]\n", lockdown_line(" (confidentiality)")},
      // The capability held and ioperm refused with no lockdown file to read:
      // the lockdown is what refuses, its mode unknown.
      {EPERM, true, nullptr, lockdown_line("")},
      {EPERM, true, "", lockdown_line("")},
      // A lockdown file that shows none in force: not the cause.
      {EPERM, true, "[none] integrity confidentiality\n", no_privilege},
      // A kernel without ioperm answers ENOSYS to anyone, whatever the
      // lockdown file says or whether it is there: neither is the cause.
      {ENOSYS, true, nullptr, no_ioperm},
      {ENOSYS, false, nullptr, no_ioperm},
      {ENOSYS, true, "[none] integrity confidentiality\n", no_ioperm},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_refusal_reason(c.error, c.rawio_held, c.lockdown), c.line)
        << c.error << " " << c.rawio_held << " " << (c.lockdown ? c.lockdown : "(no file)");
}

TEST(LinuxPortRefusal, TheSpeakerInUseIsSaidInOneLine) {
  EXPECT_EQ(std::string(port_in_use_reason),
            "Can't access the speaker ports: another onebit-hw or onebit-hw-calibrate is using "
            "them.");
}

// A lock file of this test's own, so that no player or other test run holds it.
class LinuxSpeakerLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/onebit-lock-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
    lock = dir + "/speaker.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // What a new process gets of the lock now, as `uid` where it is not -1,
  // and how many descriptors it has open after the attempt beyond those it
  // had before.
  std::pair<speaker_lock, int> attempt(uid_t uid = static_cast<uid_t>(-1)) const {
    int report[2];
    if (pipe(report) != 0) return {speaker_lock::unavailable, -1};
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
      const int before = open_descriptors();
      const speaker_lock got = take_speaker_lock(lock.c_str());
      const int result[2] = {static_cast<int>(got), open_descriptors() - before};
      (void)!write(report[1], result, sizeof result);
      _exit(0);
    }
    close(report[1]);
    int result[2] = {static_cast<int>(speaker_lock::unavailable), -1};
    (void)!read(report[0], result, sizeof result);
    close(report[0]);
    waitpid(pid, nullptr, 0);
    return {static_cast<speaker_lock>(result[0]), result[1]};
  }

  // A child process that has taken the lock (and started a keeper, where
  // `keeper`) and waits to be killed; -1 where it could not take it.
  pid_t holder_of_the_lock(bool keeper) const {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const char taken = take_speaker_lock(lock.c_str()) == speaker_lock::taken ? 'y' : 'n';
      rt_throttling throttling;
      if (keeper) start_rt_throttling_keeper(&throttling, false);
      (void)!write(ready[1], &taken, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char taken = 0;
    (void)!read(ready[0], &taken, 1);
    close(ready[0]);
    if (taken == 'y') return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static int open_descriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  }

  std::string dir;
  std::string lock;
};

// The first child of a process, 0 for none.
pid_t first_child(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  int child = 0;
  if (fscanf(file, "%d", &child) != 1) child = 0;
  fclose(file);
  return child;
}

// One holder at a time, and the kernel frees the lock as soon as the holder
// is gone, killed included, its keeper still running or not. The holder
// keeps one descriptor; one refused keeps none. Run in a child: the lock
// would otherwise stay with the test process.
TEST_F(LinuxSpeakerLock, OneHolderAtATimeFreedWhenItDies) {
  // The keeper outlives its player: it must not keep the lock.
  const pid_t holder = holder_of_the_lock(true);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(attempt(), std::make_pair(speaker_lock::in_use, 0));
  // The keeper is stopped, so that it is still there when the holder has
  // gone (it would end at once otherwise, and a lock it kept with it).
  const pid_t keeper = first_child(holder);
  if (keeper > 0) kill(keeper, SIGSTOP);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(attempt(), std::make_pair(speaker_lock::taken, 1));
  if (keeper > 0) kill(keeper, SIGCONT);
}

// The file is made for its owner alone: another user can neither open it
// (so lock it in any way) nor take the lock. A file of another owner, or
// one that is not a plain file, is not taken.
TEST_F(LinuxSpeakerLock, NoOtherUserCanOpenOrTakeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to try it as another user";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(attempt(), std::make_pair(speaker_lock::taken, 1));
  struct stat file {};
  ASSERT_EQ(stat(lock.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, 0u);
  EXPECT_EQ(attempt(1000), std::make_pair(speaker_lock::unavailable, 0));
  // Held by root's process, it is seen held by the user who cannot open it.
  const pid_t holder = holder_of_the_lock(false);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(attempt(1000), std::make_pair(speaker_lock::in_use, 0));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(attempt(1000), std::make_pair(speaker_lock::unavailable, 0)) << "freed";

  ASSERT_EQ(chown(lock.c_str(), 1000, 1000), 0);
  EXPECT_EQ(attempt(), std::make_pair(speaker_lock::unavailable, 0)) << "another's file";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", lock.c_str()), 0);
  EXPECT_EQ(attempt(), std::make_pair(speaker_lock::unavailable, 0)) << "a symbolic link";
}

class LinuxSpeakerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/onebit-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A platform driver "pcspkr" in the tree, its module link to `module`
  // (none: built in without one).
  void add_driver(const char* module) {
    std::string path = dir;
    for (const char* part : {"/bus", "/platform", "/drivers", "/pcspkr"}) {
      path += part;
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    if (module == nullptr) return;
    const std::string target = std::string("../../../../module/") + module;
    ASSERT_EQ(symlink(target.c_str(), (path + "/module").c_str()), 0);
  }
  std::string dir;
};

TEST_F(LinuxSpeakerDriver, NoneWhereThePlatformDriverIsNotRegistered) {
  EXPECT_EQ(kernel_speaker_driver(dir.c_str()), nullptr);
  ASSERT_EQ(mkdir((dir + "/bus").c_str(), 0755), 0);
  EXPECT_EQ(kernel_speaker_driver(dir.c_str()), nullptr);
}

TEST_F(LinuxSpeakerDriver, TheBeeper) {
  add_driver("pcspkr");
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "pcspkr");
}

TEST_F(LinuxSpeakerDriver, TheAlsaDriver) {
  add_driver("snd_pcsp");
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "snd_pcsp");
}

TEST_F(LinuxSpeakerDriver, BuiltInWithoutAModuleLinkIsTheBeeper) {
  add_driver(nullptr);
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "pcspkr");
}

}  // namespace
