/* SPDX-FileCopyrightText: 2026 The onebit developers */
/* SPDX-License-Identifier: MIT */
/* The offsets of the records that the assembly files and the C++ side of
 * the DOS machine share, in one place: the assembly includes this file, and
 * dos_machine.h checks every offset against the records it declares. Plain
 * macros only, so that the assembler can read it. */
#ifndef ONEBIT_DOS_MACHINE_LAYOUT_H
#define ONEBIT_DOS_MACHINE_LAYOUT_H

/* dos_registers: a real-mode call's registers, copied word by word. */
#define REG_EAX 0
#define REG_EBX 4
#define REG_ECX 8
#define REG_EDX 12
#define REG_ESI 16
#define REG_EDI 20
#define REG_EBP 24
#define REG_DS 28
#define REG_ES 30
#define REG_FLAGS 32
#define REGISTER_WORDS 9

/* xms_holdings: the XMS driver's entry and the blocks the program holds. */
#define XMS_ENTRY 0
#define XMS_COUNT 4
#define XMS_HANDLES 6
#define XMS_MAX_BLOCKS 16

/* extended_claim: extended memory taken without XMS (bare real mode): the
 * INT 15h vector found, what the hook answers while the memory is held
 * (AH=88h's KiB, E801h's KiB below 16 MiB and 64 KiB blocks above), and
 * whether the A20 line and the vector are the program's to put back. */
#define EXT_OLD_VECTOR 0
#define EXT_LIMIT_88 4
#define EXT_LOW_KIB 6
#define EXT_HIGH_BLOCKS 8
#define EXT_A20_SET 10
#define EXT_HOOKED 11
#define EXT_SIZE 12

/* machine_mode: how the program reached protected mode, and where the
 * interrupt controllers' IRQs come in there. */
#define MODE_VCPI 0
#define MODE_MASTER_VECTOR 1
#define MODE_SLAVE_VECTOR 2
#define MODE_DPMI 3
#define MODE_PAGE_DIRECTORY 4
#define MODE_FIRST_PAGE_TABLE 8
#define MODE_SIZE 12

/* The record of INT 67h AX=DE0Ch from virtual 8086 mode: CR3, the linear
 * addresses of the GDTR's and the IDTR's images, LDTR, TR, and the entry. */
#define SWITCH_CR3 0
#define SWITCH_GDTR 4
#define SWITCH_IDTR 8
#define SWITCH_LDTR 12
#define SWITCH_TR 14
#define SWITCH_EIP 16
#define SWITCH_CS 20
#define SWITCH_SIZE 24

/* A DPMI host's exception frame (32-bit), as the handler finds it under the
 * vector its stub pushed: the return to the host, the error code, then the
 * faulting EIP, CS, EFLAGS, ESP and SS. */
#define EXCEPTION_VECTOR 0
#define EXCEPTION_RETURN_EIP 4
#define EXCEPTION_RETURN_CS 8
#define EXCEPTION_ERROR 12
#define EXCEPTION_EIP 16
#define EXCEPTION_CS 20
#define EXCEPTION_EFLAGS 24
#define EXCEPTION_ESP 28
#define EXCEPTION_SS 32

#endif
