// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's base-10 conversion, the part of strtoll the player uses:
// leading white space, one sign, the digits up to the first other character,
// saturated at the 64-bit limits. Pure.
#pragma once

// The value of `text` and, in *end, the character after the last digit taken
// (`text` itself when there are none).
long long decimal_to_long_long(const char* text, const char** end);
