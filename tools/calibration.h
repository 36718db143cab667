// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the wait finders share, on every machine, one concern a file: the
// timing plan (calibration_plan.h), the file's reading with the player's own
// steps and messages (calibration_file.h), the diagnosis of a file the player
// refuses (calibration_refusal.h), and the lines and sox commands the finders
// print (calibration_lines.h). Each finder times the loop its own way and
// hands the times to the plan. ONECAL.EXE is built from the same files, so
// they call only what the DOS runtime has too.
//
// How the shared part reports a failure, in every file:
// - A step that can fail returns a `const char*`: null where it went well,
//   otherwise the reason in the words the finder prints after
//   "PROGRAM: FILE: " (the player's own message where a step of the player
//   failed), a string that lives as long as the program. What more there is
//   to say goes into a record the caller passed (calibration_file's cause).
// - A finding is a record whose kind says "none" where nothing is wrong
//   (refusal_cause), a yes or no a bool; nothing is left in errno or in a
//   global for the caller to look up.
// - A function that ends a finder's run returns its exit status, which main
//   returns: 0 the result printed, 1 a failure told, 2 a result printed with
//   a warning after it.
// - Lines go to the stream the caller hands over. Only a finder's main ends
//   the process, by returning or through the exit_with_* functions, which
//   nothing else calls.
#pragma once

#include "calibration_file.h"
#include "calibration_lines.h"
#include "calibration_plan.h"
#include "calibration_refusal.h"
