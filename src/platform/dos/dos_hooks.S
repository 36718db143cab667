// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine's hooks in real (or virtual 8086) mode and the giving back
 * of what DOS's own abort would leave held: INT 23h (Ctrl-C and Ctrl-Break,
 * ignored), INT 24h (a critical error, answered without asking the user),
 * INT 15h (the extended memory the BIOS reports, less what the program
 * holds), and the release of the XMS blocks, the A20 line and the INT 15h
 * vector. A DPMI host's client answers INT 23h and 24h in protected mode
 * too (dpmi_start.S).
 */
#include "assembly.h"
#include "machine_layout.h"

#define DOS_SET_VECTOR 0x25
#define BREAK_VECTOR 0x23               /* Ctrl-C and Ctrl-Break */
#define CRITICAL_VECTOR 0x24

        .text
        .code16
/* INT 23h ignored, INT 24h critical_error, set by the start-up (near, DS
 * the image's). DOS restores both vectors at exit. */
        .globl set_dos_hooks
function set_dos_hooks
        movw    $(DOS_SET_VECTOR << 8 | BREAK_VECTOR), %ax
        movw    $ignore_break, %dx
        int     $DOS_INT
        movw    $(DOS_SET_VECTOR << 8 | CRITICAL_VECTOR), %ax
        movw    $critical_error, %dx
        int     $DOS_INT
        ret
end_function set_dos_hooks

        .globl ignore_break
function ignore_break
        iret
end_function ignore_break

/* INT 24h, a critical error (DOS 3.0 or later says in AH what it allows).
 * Fail where allowed: the call that met the error fails, and the driver
 * reports it. Else Ignore where allowed. Else DOS will abort the program
 * without its exit path: the XMS blocks and the A20 line are given back
 * first, here in real (or virtual 8086) mode, and as a DPMI client the
 * host's blocks, in protected mode through the host's real-mode callback
 * (dpmi_abort_callback, dpmi_start.S). */
        .globl critical_error
function critical_error
        testb   $CRITICAL_FAIL_ALLOWED, %ah
        jnz     1f
        testb   $CRITICAL_IGNORE_ALLOWED, %ah
        jnz     2f
        pushw   %cs
        call    release_xms_real
        cmpl    $0, %cs:dpmi_abort_callback
        je      3f
        lcallw  *%cs:dpmi_abort_callback
3:      movb    $CRITICAL_ABORT, %al
        iret
1:      movb    $CRITICAL_FAIL, %al
        iret
2:      movb    $CRITICAL_IGNORE, %al
        iret
end_function critical_error

/* Gives back every XMS block the program holds (unlock, then free) and its
 * local enable of the A20 line, then extended memory taken without XMS
 * (release_extended); neither is used again afterwards. A far
 * routine in real mode that keeps every register: called by release_memory
 * at exit, by critical_error and after a call that changed the mode
 * (real_mode_call.S). */
#define XMS_LOCAL_DISABLE_A20 0x06
#define XMS_FREE 0x0a
#define XMS_UNLOCK 0x0d
        .globl release_xms_real
function release_xms_real
        pushw   %ds
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %cs
        popw    %ds
        cmpl    $1, dos_xms + XMS_ENTRY /* 0: never looked for, 1: none */
        jbe     3f
        movw    $dos_xms + XMS_HANDLES, %si
        movw    dos_xms + XMS_COUNT, %cx
        jcxz    2f
1:      pushw   %cx
        movw    (%si), %dx
        movb    $XMS_UNLOCK, %ah
        lcallw  *dos_xms + XMS_ENTRY
        movw    (%si), %dx
        movb    $XMS_FREE, %ah
        lcallw  *dos_xms + XMS_ENTRY
        popw    %cx
        addw    $2, %si
        loop    1b
2:      movb    $XMS_LOCAL_DISABLE_A20, %ah
        lcallw  *dos_xms + XMS_ENTRY
        movw    $0, dos_xms + XMS_COUNT
        movl    $1, dos_xms + XMS_ENTRY
3:      call    release_extended
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        popw    %ds
        lret
end_function release_xms_real

/* Extended memory taken without XMS, given back (near, DS the image's): the
 * INT 15h vector put back where it is still the hook (written directly, as
 * the critical error handler may make no DOS call), and the A20 line off
 * where the program turned it on. The memory itself was never anyone's. */
#define EXTENDED_VECTOR (0x15 * 4)
#define SYSTEM_CONTROL_A 0x92           /* bit 1: A20 (bit 0 resets: written 0) */
#define FAST_A20 0x02
#define FAST_RESET 0x01
function release_extended
        pushl   %eax
        cmpb    $0, extended_claim + EXT_HOOKED
        je      2f
        pushw   %es
        pushfw
        cli
        xorw    %ax, %ax
        movw    %ax, %es
        cmpw    $extended_hook, %es:EXTENDED_VECTOR
        jne     1f
        movw    %cs, %ax
        cmpw    %ax, %es:EXTENDED_VECTOR + 2
        jne     1f
        movl    extended_claim + EXT_OLD_VECTOR, %eax
        movl    %eax, %es:EXTENDED_VECTOR
1:      popfw
        popw    %es
        movb    $0, extended_claim + EXT_HOOKED
2:      cmpb    $0, extended_claim + EXT_A20_SET
        je      3f
        inb     $SYSTEM_CONTROL_A, %al
        andb    $~(FAST_A20 | FAST_RESET), %al
        outb    %al, $SYSTEM_CONTROL_A
        movb    $0, extended_claim + EXT_A20_SET
3:      popl    %eax
        ret
end_function release_extended

/* INT 15h while the program holds extended memory: AH=88h and AX=E801h
 * answer what the BIOS does, less the memory held (the top of it), as
 * raw-mode DOS extenders have others see it; everything else goes on to
 * the vector found. Set and put back by machine.cpp. */
#define EXTENDED_SIZE 0x88
#define EXTENDED_SIZES 0xe801
        .globl extended_hook
.macro at_most register, field         /* register = min(register, the record's word) */
        cmpw    %cs:extended_claim + \field, \register
        jbe     9f
        movw    %cs:extended_claim + \field, \register
9:
.endm
function extended_hook
        cmpb    $EXTENDED_SIZE, %ah
        je      1f
        cmpw    $EXTENDED_SIZES, %ax
        je      3f
        ljmpw   *%cs:extended_claim + EXT_OLD_VECTOR
1:      pushfw
        lcallw  *%cs:extended_claim + EXT_OLD_VECTOR
        jc      2f
        at_most %ax, EXT_LIMIT_88
        clc
2:      lret    $2                      /* the flags as the call left them */
3:      pushfw
        lcallw  *%cs:extended_claim + EXT_OLD_VECTOR
        jc      2b
        at_most %ax, EXT_LOW_KIB
        at_most %cx, EXT_LOW_KIB
        at_most %bx, EXT_HIGH_BLOCKS
        at_most %dx, EXT_HIGH_BLOCKS
        clc
        lret    $2
end_function extended_hook


/* extended_claim and dos_xms, as dos_machine.h declares them: in the image's
 * first 64 KiB, where the real-mode code reaches them. */
        .data
        .balign 4
        .globl extended_claim
extended_claim:
        .long   0                       /* the INT 15h vector found */
        at_offset extended_claim, EXT_LIMIT_88
        .word   0, 0, 0                 /* AH=88h's KiB, E801h's KiB and blocks */
        at_offset extended_claim, EXT_A20_SET
        .byte   0, 0                    /* A20 set, the vector hooked */
        at_offset extended_claim, EXT_SIZE
        .balign 4
        .globl dos_xms
dos_xms:
        .long   0                       /* entry */
        at_offset dos_xms, XMS_COUNT
        .word   0
        at_offset dos_xms, XMS_HANDLES
        .skip   2 * XMS_MAX_BLOCKS
