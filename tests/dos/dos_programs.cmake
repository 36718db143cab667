# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The tests' programs on the DOS machine and its runtime, each from one C++
# file with a 16 KiB stack, for the machine's project
# (src/platform/dos/CMakeLists.txt, DOS_EXTRA_PROGRAMS): the tests'
# launcher, the check of the machine's interrupts, a reference tone and a
# tick count put ahead of the clock.
set(dos_tests ${CMAKE_CURRENT_LIST_DIR})
dos_program(RUNCAP.COM 0x4000 0 ${dos_tests}/run_capture.cpp)
dos_program(IRQTEST.COM 0x4000 0 ${dos_tests}/interrupt_check.cpp)
dos_program(PITTONE.COM 0x4000 0 ${dos_tests}/pit_tone.cpp)
dos_program(AHEAD.COM 0x4000 0 ${dos_tests}/count_ahead.cpp)
