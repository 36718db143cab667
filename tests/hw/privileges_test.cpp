// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What a process of the real ports holds after give_up_privileges, seen from
// /proc/self/status in a child made to start as root, as a setuid root
// program, without CAP_SYS_NICE, with inheritable and ambient capabilities,
// and under a memory-lock limit, and the ids root becomes. Needs root;
// skipped otherwise, but for the choice of ids.
#include "platform/linux/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/capabilities.h"
#include "platform/linux/memory_lock.h"

namespace {

constexpr uint64_t nice = capability_bit(CAP_SYS_NICE);
constexpr uid_t plain_user = 65534;

// How the child is set up before it gives its privileges up.
enum class setup {
  root,
  sudo,                 // root with sudo's SUDO_UID and SUDO_GID
  setuid_root,          // real ids a plain user's, effective and saved root
  without_nice,         // CAP_SYS_NICE not permitted
  inheritable_ambient,  // every capability inheritable, CAP_SYS_RAWIO ambient too
  memlock_ipc_lock,     // locked by CAP_IPC_LOCK alone under a small limit, no CAP_SYS_RESOURCE
  memlock_resource,     // the same, with CAP_SYS_RESOURCE to lift the limit
  keepcaps_locked,      // a setuid root program that may not keep capabilities across the change
  capset_refused,       // a seccomp filter makes capset fail
};

// Makes every capset fail with EPERM (x86-64 system call numbers).
bool refuse_capset() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_capset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

bool prepare(setup how) {
  capability_sets sets{};
  if (!read_capabilities(&sets)) return false;
  const rlimit small{64 * 1024, 64 * 1024};
  switch (how) {
    case setup::root:
      return unsetenv("SUDO_UID") == 0 && unsetenv("SUDO_GID") == 0;
    case setup::sudo:
      return setenv("SUDO_UID", "1000", 1) == 0 && setenv("SUDO_GID", "1001", 1) == 0;
    case setup::setuid_root:
      return setresgid(plain_user, plain_user, plain_user) == 0 && setresuid(plain_user, 0, 0) == 0;
    case setup::without_nice:
      sets.permitted &= ~nice;
      sets.effective &= ~nice;
      return write_capabilities(sets);
    case setup::inheritable_ambient:
      sets.inheritable = sets.permitted;
      return write_capabilities(sets) &&
             prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) == 0;
    case setup::memlock_ipc_lock:
      sets.permitted &= ~capability_bit(CAP_SYS_RESOURCE);
      sets.effective &= ~capability_bit(CAP_SYS_RESOURCE);
      if (setrlimit(RLIMIT_MEMLOCK, &small) != 0 || !write_capabilities(sets)) return false;
      lock_process_memory();
      return true;
    case setup::memlock_resource:
      if (setrlimit(RLIMIT_MEMLOCK, &small) != 0) return false;
      lock_process_memory();
      return true;
    case setup::keepcaps_locked:
      return prctl(PR_SET_SECUREBITS, SECBIT_KEEP_CAPS_LOCKED, 0, 0, 0) == 0 &&
             setresuid(plain_user, 0, 0) == 0;
    case setup::capset_refused:
      return refuse_capset();
  }
  return false;
}

std::string status_field(const std::string& status, const char* name) {
  const std::string key = std::string("\n") + name + ":\t";
  const size_t at = status.find(key);
  if (at == std::string::npos) return "missing";
  const size_t start = at + key.size();
  return status.substr(start, status.find('\n', start) - start);
}

// What the child reports: the result, then its status fields, and whether a
// block far over the lock limit can be had and touched.
struct held {
  bool prepared;
  bool given_up;
  bool kept_nice;
  std::string uid, gid, groups;
  uint64_t inheritable, permitted, effective, ambient;
  int no_new_privs;
  bool large_block;
  bool memlock_unlimited;
};

held run_child(setup how, bool then_give_up_playback) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::ostringstream out;
    const bool prepared = prepare(how);
    bool kept = false;
    const bool given_up = prepared && give_up_privileges(&kept);
    if (given_up && then_give_up_playback) give_up_playback_capability();
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), {});
    const size_t large = 16 << 20;
    void* block = malloc(large);
    if (block != nullptr) memset(block, 1, large);
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    out << prepared << ' ' << given_up << ' ' << kept << ' ';
    for (const char* name : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
      out << std::stoull(status_field(status, name), nullptr, 16) << ' ';
    out << status_field(status, "NoNewPrivs") << ' ' << (block != nullptr) << ' '
        << (limit.rlim_cur == RLIM_INFINITY) << ' ';
    // Each as one word: the ids joined by commas, "none" for no groups.
    for (const char* name : {"Uid", "Gid", "Groups"}) {
      std::string ids = status_field(status, name);
      while (!ids.empty() && ids.back() == ' ') ids.pop_back();
      for (char& c : ids)
        if (c == '\t' || c == ' ') c = ',';
      out << (ids.empty() ? "none" : ids) << ' ';
    }
    const std::string text = out.str();
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  held h{};
  std::istringstream in(text);
  in >> h.prepared >> h.given_up >> h.kept_nice >> h.inheritable >> h.permitted >> h.effective >>
      h.ambient >> h.no_new_privs >> h.large_block >> h.memlock_unlimited >> h.uid >> h.gid >>
      h.groups;
  return h;
}

class LinuxPrivileges : public ::testing::Test {
 protected:
  void SetUp() override {
    capability_sets sets{};
    if (geteuid() != 0 || !read_capabilities(&sets) || (sets.effective & nice) == 0)
      GTEST_SKIP() << "needs root with every capability";
  }
};

TEST_F(LinuxPrivileges, KeepOnlyCapSysNiceWherePermittedAndNothingAcrossExec) {
  // Root becomes nobody, or the user sudo names; a setuid program its real user.
  const std::string nobody = "65534,65534,65534,65534";
  const std::string invoker = "1000,1000,1000,1000";
  const std::string user = "65534,65534,65534,65534";
  const struct {
    const char* what;
    setup how;
    std::string uid;
    uint64_t kept;
  } cases[] = {
      {"root", setup::root, nobody, nice},
      {"root under sudo", setup::sudo, invoker, nice},
      {"setuid root", setup::setuid_root, user, nice},
      {"root without CAP_SYS_NICE", setup::without_nice, nobody, 0},
      {"inheritable and ambient", setup::inheritable_ambient, nobody, nice},
      {"setuid root that may not keep capabilities", setup::keepcaps_locked, user, 0},
  };
  for (const auto& c : cases) {
    const held h = run_child(c.how, false);
    ASSERT_TRUE(h.prepared) << c.what;
    ASSERT_TRUE(h.given_up) << c.what;
    EXPECT_EQ(h.kept_nice, c.kept != 0) << c.what;
    EXPECT_EQ(h.uid, c.uid) << c.what;
    EXPECT_EQ(h.effective, c.kept) << c.what;
    EXPECT_EQ(h.permitted, c.kept) << c.what;
    EXPECT_EQ(h.inheritable, 0u) << c.what;
    EXPECT_EQ(h.ambient, 0u) << c.what;
    EXPECT_EQ(h.no_new_privs, 1) << c.what;
  }
}

// Root leaves its groups with its user: sudo's group or nogroup, and none
// beside it.
TEST_F(LinuxPrivileges, RootBecomesTheInvokingUsersGroupOrNogroupWithNoOthers) {
  const struct {
    setup how;
    const char* gid;
  } cases[] = {{setup::root, "65534,65534,65534,65534"}, {setup::sudo, "1001,1001,1001,1001"}};
  for (const auto& c : cases) {
    const held h = run_child(c.how, false);
    ASSERT_TRUE(h.given_up);
    EXPECT_EQ(h.gid, c.gid);
    EXPECT_EQ(h.groups, "none");
  }
}

// sudo's ids are taken only as plain decimal numbers naming neither root's
// user nor root's group; anything else gives nobody.
TEST(LinuxPrivilegesIds, RootBecomesTheUserSudoNamesOrNobody) {
  const struct {
    const char* sudo_uid;
    const char* sudo_gid;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"1000", "1000", 1000, 1000},     {"1000", "100", 1000, 100},
      {nullptr, nullptr, 65534, 65534}, {"1000", nullptr, 65534, 65534},
      {"0", "0", 65534, 65534},         {"1000", "0", 65534, 65534},
      {"", "1000", 65534, 65534},       {"10x0", "1000", 65534, 65534},
      {"-1", "1000", 65534, 65534},     {"99999999999", "1000", 65534, 65534},
      {"65534", "65534", 65534, 65534},
  };
  for (const auto& c : cases) {
    uid_t uid = 0;
    gid_t gid = 0;
    run_as_of(c.sudo_uid, c.sudo_gid, &uid, &gid);
    EXPECT_EQ(uid, c.uid) << (c.sudo_uid ? c.sudo_uid : "(unset)");
    EXPECT_EQ(gid, c.gid) << (c.sudo_gid ? c.sudo_gid : "(unset)");
  }
}

TEST_F(LinuxPrivileges, TheWindowsCapabilityGoesWhenItCloses) {
  for (setup how : {setup::root, setup::setuid_root}) {
    const held h = run_child(how, true);
    ASSERT_TRUE(h.given_up);
    EXPECT_EQ(h.effective, 0u);
    EXPECT_EQ(h.permitted, 0u);
  }
}

// A lock of future mappings that rested on CAP_IPC_LOCK would make every
// block past the limit fail once the capability is gone. Without
// CAP_SYS_RESOURCE the limit stays and future mappings are not locked.
TEST_F(LinuxPrivileges, BlocksPastTheLockLimitCanStillBeHadWithoutIpcLock) {
  const held h = run_child(setup::memlock_ipc_lock, false);
  ASSERT_TRUE(h.given_up);
  EXPECT_FALSE(h.memlock_unlimited);
  EXPECT_TRUE(h.large_block);
}

// With CAP_SYS_RESOURCE the limit is lifted, and the lock keeps its reach.
TEST_F(LinuxPrivileges, TheLockLimitIsLiftedWhereThatIsAllowed) {
  if (!has_effective_capability(CAP_SYS_RESOURCE))
    GTEST_SKIP() << "this root lacks CAP_SYS_RESOURCE (the QEMU test has it)";
  const held h = run_child(setup::memlock_resource, false);
  ASSERT_TRUE(h.given_up);
  EXPECT_TRUE(h.memlock_unlimited);
  EXPECT_TRUE(h.large_block);
}

// A process that cannot give its capabilities up must not go on.
TEST_F(LinuxPrivileges, ARefusedDropIsReported) {
  const held h = run_child(setup::capset_refused, false);
  ASSERT_TRUE(h.prepared);
  EXPECT_FALSE(h.given_up);
}

}  // namespace
