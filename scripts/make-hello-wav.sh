#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Makes examples/hello.wav, the sound `make play` plays: a short spoken phrase
# from espeak-ng, as 8000 Hz, 8-bit unsigned, mono PCM, peaking just below
# full scale so the speaker plays it as loud as it can. The same every time:
# sox dithers with a fixed seed (-R).
set -euo pipefail
cd "$(dirname "$0")/.."
speech=$(mktemp --suffix=.wav)
trap 'rm -f "$speech"' EXIT
espeak-ng -v en -s 150 -w "$speech" "Hello. This is one bit, playing on the PC speaker."
sox -R "$speech" -r 8000 -c 1 -b 8 -e unsigned-integer examples/hello.wav gain -n -1
