// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What stands between a process and the speaker's ports on Linux, told apart
// for the user: no right to them, a kernel in lockdown or without port
// access at all, another player holding them, and the kernel's own speaker
// driver, which writes them too.
#pragma once

// The line for ports that ioperm refused with `error` (its errno), without
// its line end. ENOSYS is a kernel without ioperm at all. `rawio_held`
// says whether the process had CAP_SYS_RAWIO in its effective set when it
// asked; `lockdown` is the text of /sys/kernel/security/lockdown ("none
// [integrity] confidentiality"), null where it cannot be read (securityfs not
// mounted). ioperm asks for both the capability and a kernel not locked
// down. A lockdown in force, as the file shows, is named whatever the
// process holds: with it, not even root has the ports, so the privilege is
// not what the user must change. Otherwise the cause is the privilege
// without the capability, and with it the lockdown (its mode unknown),
// unless the file shows none in force.
const char* port_refusal_reason(int error, bool rawio_held, const char* lockdown);

// The line for ports that another onebit-hw or onebit-hw-calibrate holds.
extern const char port_in_use_reason[];

// The speaker's lock: a lock on a file in /run that only root may create,
// open or so lock (mode 0600), which every process of the machine sees,
// whatever its namespaces, and which the kernel frees when the holder has
// ended, however it ends (the throttling's keeper does not keep it).
extern const char speaker_lock_path[];

enum class speaker_lock {
  taken,        // this process holds it for as long as it lives
  in_use,       // another process holds it
  unavailable,  // the file cannot be had: not root, not a plain file of this user's
};

// Takes the lock on the file `path` (speaker_lock_path, or a test's own),
// creating it where it is missing. The descriptor is kept only where the
// lock is taken. A process that may not open the file (a player with file
// capabilities alone) cannot take it, but sees it held, in /proc/locks:
// in_use then, else unavailable.
speaker_lock take_speaker_lock(const char* path);

// The module name of the kernel's own speaker driver where one is loaded or
// built in under the sysfs tree `sysfs` ("/sys"): "pcspkr" (the beeper) or
// "snd_pcsp" (the ALSA driver); both register the platform driver "pcspkr",
// so at most one is. Null where neither is.
const char* kernel_speaker_driver(const char* sysfs);
