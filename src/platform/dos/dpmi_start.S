// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine as a DPMI host's client: the way into protected mode and
 * the processor exceptions' way out, beside the own switch (own_switch.S)
 * and the VCPI client (vcpi.S). The rest of the client (real-mode calls,
 * memory, the interrupt flag) is INT 31h from C, in dpmi_client.cpp.
 *
 * start.S found the host (INT 2Fh AX=1687h, 32-bit clients supported) and
 * comes to enter_through_dpmi in real or virtual 8086 mode once DOS's block
 * is resized: the host's data paragraphs from DOS, the host's mode switch
 * called with AX=1 (a 32-bit client), then two descriptors of the host's, a
 * 32-bit code and a data segment based at the PSP with a 4 GiB limit, so that
 * a pointer is an offset from the PSP as under the program's own switch. It
 * goes on at start.S's client_start with those segments loaded and the
 * program's own stack. The host owns the interrupt table, the interrupt
 * controllers and the NMI; exceptions come through handlers set by 0203h.
 */
#include "assembly.h"
#include "machine_layout.h"

/* INT 31h, the host's services. */
#define DPMI_INT 0x31
#define DPMI_ALLOCATE_DESCRIPTORS 0x0000
#define DPMI_SELECTOR_INCREMENT 0x0003
#define DPMI_SET_BASE 0x0007
#define DPMI_SET_LIMIT 0x0008
#define DPMI_SET_ACCESS 0x0009
#define DPMI_CLIENT_32BIT 1             /* AX at the mode switch */

/* Descriptor access rights: present, code readable or data writable, and
 * in the extended byte 4 KiB granularity and 32-bit; the privilege level
 * (bits 5-6) is the client's, CS's low bits. */
#define ACCESS_CODE32 0x9a
#define ACCESS_DATA32 0x92
#define EXTENDED_32BIT_PAGES 0xc0
#define SELECTOR_RPL 0x03
#define DPL_SHIFT 5

        .text
        .code16
        .globl enter_through_dpmi
function enter_through_dpmi
        movw    dpmi_host_paragraphs, %bx
        testw   %bx, %bx
        jz      1f
        movb    $DOS_ALLOCATE, %ah
        int     $DOS_INT
        jc      refused_in_real_mode
        movw    %ax, %es
1:      movw    $DPMI_CLIENT_32BIT, %ax
        lcallw  *dpmi_entry
        jc      refused_in_real_mode
        /* 16-bit protected mode: CS, DS and SS the image's, ES the PSP's. */
        movw    $DPMI_ALLOCATE_DESCRIPTORS, %ax
        movw    $2, %cx
        int     $DPMI_INT
        jc      refused_in_protected_mode
        movw    %ax, dpmi_code_selector
        movw    $DPMI_SELECTOR_INCREMENT, %ax
        int     $DPMI_INT
        addw    dpmi_code_selector, %ax
        movw    %ax, dpmi_data_selector
        movw    dpmi_code_selector, %bx
        movb    $ACCESS_CODE32, %cl
        call    set_flat_segment
        jc      refused_in_protected_mode
        movw    dpmi_data_selector, %bx
        movb    $ACCESS_DATA32, %cl
        call    set_flat_segment
        jc      refused_in_protected_mode
        movzwl  dpmi_code_selector, %eax
        pushl   %eax
        pushl   $protected_entry
        lretl
end_function enter_through_dpmi

/* The descriptor BX: base the PSP's linear address, access byte CL with the
 * client's privilege level, 32-bit and paged, limit 4 GiB. Carry on a
 * refusal. */
function set_flat_segment
        movw    %cs, %ax
        andb    $SELECTOR_RPL, %al
        shlb    $DPL_SHIFT, %al
        orb     %al, %cl
        movb    $EXTENDED_32BIT_PAGES, %ch
        movw    $DPMI_SET_ACCESS, %ax
        int     $DPMI_INT
        jc      1f
        movw    psp_linear + 2, %cx
        movw    psp_linear, %dx
        movw    $DPMI_SET_BASE, %ax
        int     $DPMI_INT
        jc      1f
        movw    $0xffff, %cx
        movw    $0xffff, %dx
        movw    $DPMI_SET_LIMIT, %ax
        int     $DPMI_INT
1:      ret
end_function set_flat_segment

refused_in_real_mode:
        pushw   %cs
        popw    %es
        movw    $msg_refused, %dx
        movw    $msg_refused_end - msg_refused, %cx
        jmp     start_failure
refused_in_protected_mode:              /* the host's client now: it ends it */
        movl    $msg_refused, %edx
        movl    $msg_refused_end - msg_refused, %ecx
        movw    $STDERR, %bx
        movb    $DOS_WRITE, %ah
        int     $DOS_INT
        movw    $DOS_EXIT_1, %ax
        int     $DOS_INT

msg_refused: .ascii "ONEBIT cannot start: the DPMI host refused it as a client.\r\n"
msg_refused_end:

        .code32
protected_entry:
        movw    %cs:dpmi_data_selector, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    $__stack_top, %esp
        jmp     client_start

/* A processor exception, from the host's handler call through the vector's
 * stub (interrupt_common): the frame's return goes to fault_entry on the
 * program's own stack, so that the host's exception stack is left at once,
 * and the program ends there as after any fault (dos_exception). */
        .globl dpmi_exception
function dpmi_exception
        pushl   %eax
        pushl   %ds
        movw    %cs:dpmi_data_selector, %ax
        movw    %ax, %ds
        movl    8 + EXCEPTION_VECTOR(%esp), %eax
        movl    %eax, fault_vector
        movl    $fault_entry, 8 + EXCEPTION_EIP(%esp)
        movzwl  dpmi_code_selector, %eax
        movl    %eax, 8 + EXCEPTION_CS(%esp)
        movl    $__stack_top, 8 + EXCEPTION_ESP(%esp)
        movzwl  dpmi_data_selector, %eax
        movl    %eax, 8 + EXCEPTION_SS(%esp)
        popl    %ds
        popl    %eax
        addl    $4, %esp                /* the vector */
        lret
end_function dpmi_exception

function fault_entry
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        cld
        pushl   fault_vector
        call    dos_exception           /* never returns */
end_function fault_entry

/* The real-mode callback (0303h, dpmi_client.cpp) that dos_hooks.S's
 * critical_error calls far before it answers Abort, for which DOS ends the
 * program without its exit path: the host's blocks are given back first
 * (0502h, release_memory). The host comes here with DS:ESI the real-mode
 * stack and ES:EDI the call structure. The return to real mode is the far
 * call's (its address popped into the structure). */
#define CALLBACK_IP 0x2a                /* the real-mode call structure's */
#define CALLBACK_CS 0x2c
#define CALLBACK_SP 0x2e
        .globl dpmi_abort_procedure
function dpmi_abort_procedure
        cld
        movw    (%esi), %ax
        movw    %ax, %es:CALLBACK_IP(%edi)
        movw    2(%esi), %ax
        movw    %ax, %es:CALLBACK_CS(%edi)
        addw    $4, %es:CALLBACK_SP(%edi)
        call    release_on_own_stack
        iretl
end_function dpmi_abort_procedure

/* INT 24h, a critical error, as a host routes DOS's to its client's
 * protected-mode handler (0205h, dpmi_client.cpp): the answers of dos_hooks.S's
 * critical_error, from what AH says DOS allows. Fail, else Ignore, else
 * Abort, before which the host's blocks are given back. */
        .globl dpmi_critical_error
function dpmi_critical_error
        testb   $CRITICAL_FAIL_ALLOWED, %ah
        jnz     1f
        testb   $CRITICAL_IGNORE_ALLOWED, %ah
        jnz     2f
        call    release_on_own_stack
        movb    $CRITICAL_ABORT, %al
        iretl
1:      movb    $CRITICAL_FAIL, %al
        iretl
2:      movb    $CRITICAL_IGNORE, %al
        iretl
end_function dpmi_critical_error

/* INT 23h, Ctrl-C or Ctrl-Break, routed the same way: ignored, as in real
 * mode (dos_hooks.S's ignore_break). */
        .globl dpmi_ignore_break
function dpmi_ignore_break
        iretl
end_function dpmi_ignore_break

/* release_memory_on_abort (machine.cpp), called from a host's locked stack,
 * whose segment is not the program's: the C runs on a stack of its own,
 * with the program's segments, and every register is as it was after. */
function release_on_own_stack
        pushal
        pushl   %ds
        pushl   %es
        movw    %cs:dpmi_data_selector, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, callback_saved_stack
        movw    %ss, callback_saved_stack + 4
        movw    %ax, %ss
        movl    $callback_stack_top, %esp
        cld
        call    release_memory_on_abort
        lssl    callback_saved_stack, %esp
        popl    %es
        popl    %ds
        popal
        ret
end_function release_on_own_stack


        .data
        .balign 4
        .globl dpmi_entry, dpmi_host_paragraphs, dpmi_code_selector, dpmi_data_selector
dpmi_entry:                             /* the host's mode switch, offset then segment */
        .long   0
dpmi_host_paragraphs:
        .word   0
dpmi_code_selector:
        .word   0
dpmi_data_selector:
        .word   0
        .balign 4
fault_vector:
        .long   0
        .globl dpmi_abort_callback, dpmi_callback_structure
dpmi_abort_callback:                    /* real-mode offset then segment; 0 without */
        .long   0
callback_saved_stack:                   /* the host's ESP, then SS */
        .long   0
        .word   0
        .balign 4
dpmi_callback_structure:                /* the host's real-mode call structure */
        .space  50

        .bss
        .balign 16
callback_stack:
        .space  2048
callback_stack_top:
