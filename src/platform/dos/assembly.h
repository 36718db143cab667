/* SPDX-FileCopyrightText: 2026 The onebit developers */
/* SPDX-License-Identifier: MIT */
/* What all the DOS machine's assembly files share: the symbol table's
 * function markers, the check of a record's layout and the DOS calls they
 * make. For the assembler only. */
/* clang-format off */
#ifndef ONEBIT_DOS_ASSEMBLY_H
#define ONEBIT_DOS_ASSEMBLY_H

#define DOS_INT 0x21
#define DOS_ALLOCATE 0x48
#define DOS_WRITE 0x40
#define DOS_EXIT_1 0x4c01
#define STDERR 2

/* INT 24h, a critical error: what DOS allows (AH's bits) and the answers
 * (AL), for the handler in real mode (dos_hooks.S) and a DPMI host's
 * client's in protected mode (dpmi_start.S). */
#define CRITICAL_FAIL_ALLOWED 0x08
#define CRITICAL_IGNORE_ALLOWED 0x20
#define CRITICAL_IGNORE 0
#define CRITICAL_ABORT 2
#define CRITICAL_FAIL 3

/* A function's start and end, for the symbol table. */
.macro function name
        .type   \name, @function
\name:
.endm
.macro end_function name
        .size   \name, . - \name
.endm

/* Checks that a record laid out by position puts its next field at
 * machine_layout.h's offset. */
.macro at_offset record, offset
        .if (. - \record) - (\offset)
        .error "a record's field is not at machine_layout.h's offset"
        .endif
.endm

#endif
