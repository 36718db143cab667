// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* real_mode_call: a DOS, BIOS or XMS routine, or a real-mode interrupt
 * handler, called from protected mode by the program's own switch or as a
 * VCPI client. Out through own_switch.S or vcpi.S, the call in real (or
 * virtual 8086) mode on the program's small real-mode stack, and back the
 * same way. A DPMI host's client calls real mode through the host instead
 * (dpmi_client.cpp).
 */
#include "assembly.h"
#include "machine_layout.h"
#include "protected_mode.h"

#define DOS_EXIT_255 0x4cff

/* real_mode_call's arguments on its stack, above its five saved double
 * words and the return address. */
#define CALL_ARG_TARGET 24
#define CALL_ARG_INTERRUPT 28
#define CALL_ARG_REGISTERS 32

/* void real_mode_call(uint32_t target, uint32_t interrupt, dos_registers* regs)
 *
 * Calls the real-mode routine at `target` (segment in the high word, offset
 * in the low word) with the registers of *regs and leaves the registers it
 * returns in *regs. `interrupt` 1: the routine is an interrupt handler,
 * entered with the interrupt and trap flags clear and regs->flags pushed for
 * its IRET; 0: a far routine entered with regs->flags, ending in RETF. The
 * stack is the program's own small real-mode stack; DOS EXEC may leave SS:SP
 * changed, so both are put back before anything else. The caller's
 * interrupt flag is kept: clear while in here, as it was on return. */
        .text
        .code32
        .globl real_mode_call
function real_mode_call
        pushfl
        cli
        /* The NMI masked before this call's globals are written: an NMI
         * handed on from here would make a call of its own over them. */
        mask_nmi
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, protected_esp
        movl    CALL_ARG_TARGET(%esp), %eax
        movl    %eax, call_target
        movl    CALL_ARG_INTERRUPT(%esp), %eax
        movb    %al, call_is_interrupt
        movl    CALL_ARG_REGISTERS(%esp), %esi
        movl    $call_registers, %edi
        movl    $REGISTER_WORDS, %ecx
        rep movsl
        cmpb    $0, dos_mode + MODE_VCPI
        jne     leave_through_vcpi
        ljmpl   $CODE16, $leave_protected_mode
end_function real_mode_call

/* In real (or virtual 8086) mode, from either way out, interrupts off: the
 * image's segments, the real-mode stack, the NMI unmasked; the call; then
 * back to protected mode the way the program came. */
        .code16
        .globl in_real_mode
function in_real_mode
        load_data_segments %cs
        movw    $real_mode_stack_top, %sp
        unmask_nmi
        movw    %sp, saved_sp
        movw    %ss, saved_ss

        movw    call_registers + REG_FLAGS, %ax
        testb   $1, call_is_interrupt
        jz      3f
        pushw   %ax                     /* what the handler's IRET restores */
        andw    $~(FLAGS_IF | FLAGS_TF), %ax /* as INT clears them */
3:      pushw   %ax                     /* entry flags */
        pushw   call_registers + REG_DS
        movw    call_registers + REG_ES, %es
        movl    call_registers + REG_EAX, %eax
        movl    call_registers + REG_EBX, %ebx
        movl    call_registers + REG_ECX, %ecx
        movl    call_registers + REG_EDX, %edx
        movl    call_registers + REG_ESI, %esi
        movl    call_registers + REG_EDI, %edi
        movl    call_registers + REG_EBP, %ebp
        popw    %ds
        popfw
        lcallw  *%cs:call_target

        movl    %eax, %cs:call_registers + REG_EAX
        movl    %ebx, %cs:call_registers + REG_EBX
        movl    %ecx, %cs:call_registers + REG_ECX
        movl    %edx, %cs:call_registers + REG_EDX
        movl    %esi, %cs:call_registers + REG_ESI
        movl    %edi, %cs:call_registers + REG_EDI
        movl    %ebp, %cs:call_registers + REG_EBP
        movw    %ds, %cs:call_registers + REG_DS
        movw    %es, %cs:call_registers + REG_ES
        lssw    %cs:saved_sp, %sp
        pushfw
        popw    %cs:call_registers + REG_FLAGS
        cli
        /* An EMM386 in AUTO mode may have put the processor in virtual 8086
         * mode during the call: the program's own switch cannot go on. */
        smsw    %ax
        testb   $CR0_PE, %al
        jz      1f
        cmpb    $0, %cs:dos_mode + MODE_VCPI
        je      mode_changed
1:      mask_nmi
        movw    %cs, %ax
        movw    %ax, %ds
        cmpb    $0, dos_mode + MODE_VCPI
        jne     switch_through_vcpi
        jmp     enter_protected_mode
end_function in_real_mode

/* In real mode after a call that left the processor in virtual 8086 mode:
 * the XMS blocks are given back and the program ends with status 255, as
 * after a fault. */
function mode_changed
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $real_mode_stack_top, %sp
        pushw   %cs
        call    release_xms_real
        movw    $msg_mode, %dx
        movw    $msg_mode_end - msg_mode, %cx
        movw    $STDERR, %bx
        movb    $DOS_WRITE, %ah
        int     $DOS_INT
        movw    $DOS_EXIT_255, %ax
        int     $DOS_INT
end_function mode_changed

msg_mode:   .ascii "ONEBIT: the memory manager switched to virtual 8086 mode during a DOS call; the program ends.\r\n"
msg_mode_end:

/* In protected mode again, from either way in: the image's segments and
 * interrupt table, the caller's stack, the registers the routine returned
 * copied out, and the NMI unmasked once this call's globals are read. */
        .code32
        .globl back_in_protected_mode
function back_in_protected_mode
        load_data_segments $DATA32
        lidt    protected_idtr
        clts                            /* a server's task switch may have set TS */
        movl    protected_esp, %esp
        movl    CALL_ARG_REGISTERS(%esp), %edi
        movl    $call_registers, %esi
        movl    $REGISTER_WORDS, %ecx
        rep movsl
        unmask_nmi
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        ret
end_function back_in_protected_mode


        .section .lowbss, "aw", @nobits
        .balign 4
call_registers:
        .skip   REGISTER_WORDS * 4
call_target:
        .skip   4
protected_esp:
        .skip   4
saved_sp:                               /* saved_sp, then saved_ss, for LSS */
        .skip   2
saved_ss:
        .skip   2
call_is_interrupt:
        .skip   4
        .balign 16
real_mode_stack:
        .skip   2048
        .globl real_mode_stack_top
real_mode_stack_top:
