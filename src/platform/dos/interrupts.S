// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* Interrupts in the program's own protected mode: the interrupt table, one
 * stub a vector, and the common handler that hands an IRQ or the NMI to its
 * real-mode handler (real_mode_call) and ends the program on a processor
 * exception (dos_exception). A DPMI host's client has the host's table; the
 * first 32 stubs are its exception handlers (dpmi_client.cpp), and the
 * common handler passes their frames to dpmi_start.S.
 */
#include "assembly.h"
#include "machine_layout.h"
#include "protected_mode.h"

/* The master interrupt controller's command port and its OCW3 words. */
#define PIC_MASTER_COMMAND 0x20
#define OCW3_READ_IN_SERVICE 0x0b
#define OCW3_READ_REQUESTS 0x0a
#define NMI_VECTOR 2
#define SPURIOUS_IRQ 7

/* A 32-bit interrupt gate's type, and the stubs: each is this long, PUSH
 * imm32 (5 bytes) and JMP rel32 (5 bytes), checked where they are made. */
#define GATE_INTERRUPT32 0x8e00         /* present, 32-bit interrupt gate */
#define STUB_SIZE 10
#define PUSH_IMM32 0x68
#define JMP_REL32 0xe9

/* interrupt_common's frame above PUSHAL: the stub's vector, then the
 * processor's EIP, CS and EFLAGS. */
#define PUSHAL_SIZE 32
#define FRAME_VECTOR PUSHAL_SIZE
#define FRAME_EFLAGS (PUSHAL_SIZE + 12)

        .text
        .code32
/* The interrupt table: one gate per vector to its stub below. */
        .globl fill_interrupt_table
function fill_interrupt_table
        movl    $idt, %edi
        movl    $interrupt_stubs, %edx
        movl    $VECTORS, %ecx
1:      movl    %edx, %eax
        andl    $0xffff, %eax
        orl     $(CODE32 << 16), %eax
        movl    %eax, (%edi)
        movl    %edx, %eax
        andl    $0xffff0000, %eax
        orl     $GATE_INTERRUPT32, %eax
        movl    %eax, 4(%edi)
        addl    $DESCRIPTOR_SIZE, %edi
        addl    $STUB_SIZE, %edx
        loop    1b
        ret
end_function fill_interrupt_table

/* One stub per vector; each pushes its vector. */
        .globl interrupt_stubs
function interrupt_stubs
        .set    vector, 0
        .rept   VECTORS
        .byte   PUSH_IMM32
        .long   vector
        .byte   JMP_REL32
        .long   interrupt_common - (. + 4)
        .set    vector, vector + 1
        .endr
        at_offset interrupt_stubs, VECTORS * STUB_SIZE
end_function interrupt_stubs

/* The master controller's IRQ 0-7 come at dos_mode's master vector (08h from
 * real mode, among the exceptions, where DOS leaves them; under VCPI where
 * the server says), the slave's IRQ 8-15 at its slave vector. A vector of
 * the master's is an IRQ when its bit is in service there; a bare IRQ 7 is a
 * spurious one and is dropped. IRQs and the NMI go to their real-mode
 * handlers (the BIOS's vectors 08h-0Fh and 70h-77h) with the interrupt flag
 * clear (as INT would), and the interrupted code goes on; any other vector is
 * an exception, and dos_exception ends the program. An interrupt gate leaves
 * the direction flag as it was: it is cleared first, for the copies below. */
function interrupt_common
        cmpb    $0, %cs:dos_mode + MODE_DPMI
        jne     dpmi_exception          /* a DPMI host's exception frame */
        cld
        pushal
        movl    FRAME_VECTOR(%esp), %ebx
        cmpl    $NMI_VECTOR, %ebx
        je      reflect
        movzbl  dos_mode + MODE_SLAVE_VECTOR, %eax
        movl    %ebx, %ecx
        subl    %eax, %ecx
        cmpl    $8, %ecx
        jb      slave_irq
        movzbl  dos_mode + MODE_MASTER_VECTOR, %eax
        movl    %ebx, %ecx
        subl    %eax, %ecx
        cmpl    $8, %ecx
        jae     exception
        movb    $OCW3_READ_IN_SERVICE, %al
        outb    %al, $PIC_MASTER_COMMAND
        inb     $PIC_MASTER_COMMAND, %al
        movb    %al, %dl
        movb    $OCW3_READ_REQUESTS, %al
        outb    %al, $PIC_MASTER_COMMAND
        btl     %ecx, %edx
        jc      master_irq
        cmpl    $SPURIOUS_IRQ, %ecx
        je      1f
exception:
        pushl   %ebx
        call    dos_exception           /* never returns */
slave_irq:
        leal    REAL_SLAVE_VECTOR(%ecx), %ebx
        jmp     reflect
master_irq:
        leal    REAL_MASTER_VECTOR(%ecx), %ebx
reflect:
        /* The flags of the handler's IRET frame: the interrupted code's
         * interrupt flag (always set for an IRQ: 0202h), the rest clear. */
        movl    $interrupt_registers, %eax
        movl    FRAME_EFLAGS(%esp), %edx
        andw    $FLAGS_IF, %dx
        orw     $FLAGS_RESERVED, %dx
        movw    %dx, REG_FLAGS(%eax)
        pushl   %eax
        pushl   $1
        movl    %ebx, %eax
        shll    $2, %eax
        subl    psp_linear, %eax        /* the vector's entry, at linear vector * 4 */
        pushl   (%eax)
        call    real_mode_call
        addl    $12, %esp
1:      popal
        addl    $4, %esp                /* the vector */
        iret
end_function interrupt_common


        .section .lowbss, "aw", @nobits
        .balign 4
interrupt_registers:                    /* the record of a handed-on interrupt */
        .skip   REGISTER_WORDS * 4
        .balign 8
        .globl idt
idt:
        .skip   VECTORS * 8
