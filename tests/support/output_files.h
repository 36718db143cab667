// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Checks of the files a run leaves behind: a WAV recording of the speaker
// and a hardware trace, each of which must be whole even when the run was
// cut short.
#pragma once

#include <string>

// "" when `bytes` are a whole RIFF-WAVE file: the RIFF size is the file's
// size less 8, the chunks end exactly at the end of the file, a PCM fmt
// chunk comes before the data chunk. Otherwise what is wrong.
std::string wav_problem(const std::string& bytes);

// The number of sample frames in a whole WAV file (0 when it is not one).
size_t wav_frames(const std::string& bytes);

// "" when `text` is a whole trace: the first line "onebit-trace 1" or
// "onebit-trace 2", then lines of known operations with times that never go
// back, a possible "truncated" after them, in format 2 the line "end" last,
// and a newline ending the last line. Otherwise what is wrong, with the line
// number.
std::string trace_problem(const std::string& text);
