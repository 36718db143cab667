// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine's entry: the checks of the DOS and the processor, the
 * choice of the way into protected mode, and the start in protected mode
 * that every way comes to.
 *
 * DOS loads the program as a flat image at PSP:0100h, in real mode or, under
 * a memory manager (EMM386 and the like), in virtual 8086 mode. The entry
 * checks for DOS 3.0 and a 386, gives back to DOS the memory beyond the image
 * and its stacks, sets the DOS hooks (dos_hooks.S) and switches to 32-bit
 * protected mode with flat segments whose base is the PSP: a pointer is an
 * offset from the PSP, and memory anywhere in the 4 GiB space (an XMS block)
 * is reached through the same segments. The player's C++ code runs there.
 *
 * There are three ways in: as a DPMI host's client wherever one is
 * (dpmi_start.S); from real mode the program's own switch (own_switch.S);
 * from virtual 8086 mode through the memory manager's VCPI interface
 * (vcpi.S). Virtual 8086 mode without a VCPI server or a DPMI host (a
 * Windows DOS box) is refused. Each DOS, BIOS or XMS call goes back the same
 * way it came (real_mode_call.S); interrupts in protected mode are handed on
 * to their real-mode handlers (interrupts.S).
 */
#include "assembly.h"
#include "machine_layout.h"
#include "protected_mode.h"

/* The flags register's bits that tell an 8086 and a 286 from a 386. */
#define FLAGS_IOPL_NT 0x7000            /* bits 12-14: clear on a 286 in real mode */
#define FLAGS_TOP 0xf000                /* bits 12-15: set on an 8086 or 80186 */

/* DOS: its interrupts, functions and the PSP's fields. */
#define DOS_TERMINATE_INT 0x20          /* DOS 1's exit */
#define DOS_PRINT 0x09                  /* a $-ended text at DS:DX */
#define DOS_VERSION 0x30
#define DOS_RESIZE 0x4a
#define PSP_BLOCK_END 0x02              /* the segment past the program's block */
#define PSP_ENVIRONMENT 0x2c            /* the environment's segment */

/* INT 2Fh: the DPMI host's mode switch, Windows's enhanced mode. */
#define MULTIPLEX_INT 0x2f
#define DPMI_DETECT 0x1687
#define DPMI_32BIT 0x01                 /* BX: 32-bit clients supported */
#define WINDOWS_DETECT 0x1600           /* AL 00h or 80h: no enhanced mode */
#define WINDOWS_NONE_BITS 0x7f


        .section .start, "ax"
        .code16
        .globl _start
function _start
        cld
        /* DOS 3.0 or later: argument zero from the environment, Fail on a
         * critical error and XMS through INT 2Fh come with it. DOS 2 has
         * handles and exit codes for the message; DOS 1 (AL 0) has only
         * function 09h and INT 20h. Short jumps only until the 386 check,
         * and so only to labels of this file. */
        movb    $DOS_VERSION, %ah
        int     $DOS_INT
        cmpb    $3, %al
        jae     dos_checked
        cmpb    $2, %al
        jae     early_old_dos
        movw    $msg_dos, %dx
        movb    $DOS_PRINT, %ah
        int     $DOS_INT
        int     $DOS_TERMINATE_INT
early_old_dos:
        jmp     old_dos
dos_checked:
        /* A 386 or later. On an 8086 or 80186 the flags bits 12-15 always
         * read as set; on a 286 in real mode bits 12-14 always read clear. */
        pushfw
        popw    %ax
        movw    %ax, %cx
        andw    $~FLAGS_TOP, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $FLAGS_TOP, %ax
        cmpw    $FLAGS_TOP, %ax
        je      early_no_386
        movw    %cx, %ax
        orw     $FLAGS_IOPL_NT, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $FLAGS_IOPL_NT, %ax
        jnz     cpu_checked
early_no_386:                           /* a short jump away: no 386 jumps yet */
        jmp     no_386
cpu_checked:
        pushw   %cx
        popfw

        /* A DPMI host that takes 32-bit clients, whatever else is there: the
         * program becomes its client (dpmi_start.S). Asked first, before
         * anything of VCPI's: Windows in enhanced mode objects to INT 67h. */
        movw    $DPMI_DETECT, %ax
        int     $MULTIPLEX_INT
        testw   %ax, %ax
        jnz     1f
        testb   $DPMI_32BIT, %bl
        jz      1f
        movw    %di, dpmi_entry
        movw    %es, dpmi_entry + 2
        movw    %si, dpmi_host_paragraphs
        movb    $1, dos_mode + MODE_DPMI
        pushw   %cs
        popw    %es
        jmp     mode_checked
1:      pushw   %cs
        popw    %es

        /* Else real mode, or virtual 8086 mode under a VCPI server that is no
         * Windows in enhanced mode: anywhere else the switch to protected
         * mode is not the program's to make. */
        smsw    %ax
        testb   $CR0_PE, %al
        jz      mode_checked
        movw    $WINDOWS_DETECT, %ax
        int     $MULTIPLEX_INT
        testb   $WINDOWS_NONE_BITS, %al
        jnz     no_vcpi
        call    vcpi_present
        jc      no_vcpi
        movb    $1, dos_mode + MODE_VCPI
mode_checked:
        /* The environment's segment, kept as real mode has it: a DPMI host
         * puts a selector in its place in the PSP. */
        movw    PSP_ENVIRONMENT, %ax
        movw    %ax, environment_segment

        /* The memory block DOS gave must hold the image, its buffers and
         * stacks; the rest is given back, for the heap to ask for later. */
        movw    PSP_BLOCK_END, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__image_paragraphs, %ax
        jb      no_memory
        movw    $__image_paragraphs, %bx
        movb    $DOS_RESIZE, %ah        /* resize memory block ES = PSP */
        int     $DOS_INT
        jc      no_memory

        call    set_dos_hooks

        /* The descriptors' base is the PSP's linear address. */
        movw    %cs, %ax
        movw    %ax, real_mode_segment
        movzwl  %ax, %eax
        shll    $4, %eax
        movl    %eax, psp_linear
        call    set_descriptor_bases

        cmpb    $0, dos_mode + MODE_DPMI
        jne     enter_through_dpmi
        cmpb    $0, dos_mode + MODE_VCPI
        jne     enter_through_vcpi
        cli
        mask_nmi
        jmp     enter_protected_mode    /* at protected_start */
end_function _start

old_dos:
        movw    $msg_dos, %dx
        movw    $msg_dos_end - msg_dos, %cx
        jmp     start_failure
no_386:
        movw    $msg_386, %dx
        movw    $msg_386_end - msg_386, %cx
        jmp     start_failure
no_vcpi:
        movw    $msg_v86, %dx
        movw    $msg_v86_end - msg_v86, %cx
        jmp     start_failure
no_memory:
        movw    $msg_memory, %dx
        movw    $msg_memory_end - msg_memory, %cx
/* The start-up's failure, in real or virtual 8086 mode: the message of CX
 * bytes at DS:DX to the standard error, and the exit with status 1. */
        .globl start_failure
start_failure:
        movw    $STDERR, %bx
        movb    $DOS_WRITE, %ah
        int     $DOS_INT
        movw    $DOS_EXIT_1, %ax
        int     $DOS_INT

msg_dos:    .ascii "ONEBIT needs DOS 3.0 or later.\r\n"
msg_dos_end:
            .ascii "$"
msg_386:    .ascii "ONEBIT needs a 386 or later processor.\r\n"
msg_386_end:
msg_v86:    .ascii "ONEBIT needs real mode, a VCPI memory manager (EMM386 and the like) or a DPMI host: this DOS runs in virtual 8086 mode with neither a VCPI server nor a DPMI host.\r\n"
msg_v86_end:
msg_memory: .ascii "Not enough memory to start ONEBIT.\r\n"
msg_memory_end:

/* Protected mode for the first time, from the own switch or the VCPI
 * server's: the image's segments, the interrupt table, the stack; then, as
 * for a DPMI host's client, the zeroed data, the interrupts' gates and the
 * player's machine (dos_start). */
        .code32
        .globl protected_start
function protected_start
        load_data_segments $DATA32
        lidt    protected_idtr          /* its gates are filled in below */
        movl    $__stack_top, %esp
        /* A DPMI client comes in here with its own selectors loaded and the
         * stack set: the host owns the interrupt table and the NMI. */
        .globl  client_start
client_start:
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb
        /* From now on both switches come back to real_mode_call. */
        movl    $back_in_protected_mode, switch_record + SWITCH_EIP
        movl    $back_in_protected_mode, own_switch_entry
        call    fill_interrupt_table
        cmpb    $0, dos_mode + MODE_DPMI
        jne     1f
        unmask_nmi
        sti                             /* interrupts on, as DOS had them */
1:      call    dos_start               /* never returns */
1:      hlt
        jmp     1b
end_function protected_start


        .data
/* dos_mode, as dos_machine.h declares it: in the image's first 64 KiB,
 * where the real-mode code reaches it. */
        .balign 4
        .globl dos_mode
dos_mode:
        .byte   0                       /* vcpi */
        at_offset dos_mode, MODE_MASTER_VECTOR
        .byte   REAL_MASTER_VECTOR, REAL_SLAVE_VECTOR
        at_offset dos_mode, MODE_DPMI
        .byte   0
        at_offset dos_mode, MODE_PAGE_DIRECTORY
        .long   0, 0                    /* page directory, first page table */
        at_offset dos_mode, MODE_SIZE

        .globl psp_linear
psp_linear:
        .long   0
        .globl environment_segment
environment_segment:
        .word   0
