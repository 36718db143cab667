// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The sound every sink takes: 48 kHz, 16-bit signed samples, one channel.
// The renderer makes it at this rate (speaker/speaker_render.h).
#pragma once

constexpr int speaker_rate = 48000;
