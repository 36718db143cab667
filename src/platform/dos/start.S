// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine's start-up and its one way into real mode.
 *
 * DOS loads the program as a flat image at PSP:0100h, in real mode. The
 * start-up checks for a 386 outside virtual 8086 mode, gives back to DOS the
 * memory beyond the image and its stacks, and switches to 32-bit protected
 * mode with flat segments whose base is the PSP: a pointer is an offset from
 * the PSP, and memory anywhere in the 4 GiB space (an XMS block) is reached
 * through the same segments. The player's C++ code runs there.
 * real_mode_call goes back to real mode for each DOS, BIOS or XMS call and
 * returns to protected mode afterwards. A hardware interrupt that comes in
 * protected mode is handed to its real-mode handler the same way; a
 * processor exception there ends the program (dos_exception).
 *
 * The NMI is masked (bit 7 of port 70h) across every switch, and each mode's
 * interrupt table is loaded right after its segments: an NMI that came in
 * between would find a table of the other mode and reset the machine instead
 * of reaching the BIOS's parity message.
 */
/* Port 70h: bit 7 masks the NMI, the rest selects a CMOS register. The index
 * is left at status register D, which is read only; the NMI is unmasked
 * afterwards, as DOS runs (the port cannot be read back on an AT). */
#define CMOS_INDEX 0x70
#define NMI_MASKED 0x8d
#define NMI_UNMASKED 0x0d

#define CODE32 0x08
#define DATA32 0x10
#define CODE16 0x18
#define DATA16 0x20

/* dos_registers, as dos_machine.h declares it. */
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

/* xms_holdings, as dos_machine.h declares it. */
#define XMS_ENTRY 0
#define XMS_COUNT 4
#define XMS_HANDLES 6
#define XMS_MAX_BLOCKS 16

/* The vectors with a gate in protected mode, and the size of each stub. */
#define VECTORS 0x78
#define STUB_SIZE 10

        .section .start, "ax"
        .code16
        .globl _start
_start:
        cld
        /* DOS 3.0 or later: argument zero from the environment, Fail on a
         * critical error and XMS through INT 2Fh come with it. DOS 2 has
         * handles and exit codes for the message; DOS 1 (AL 0) has only
         * function 09h and INT 20h. Short jumps only until the 386 check. */
        movb    $0x30, %ah
        int     $0x21
        cmpb    $3, %al
        jae     dos_checked
        cmpb    $2, %al
        jae     early_old_dos
        movw    $msg_dos, %dx
        movb    $0x09, %ah
        int     $0x21
        int     $0x20
early_old_dos:
        jmp     old_dos
dos_checked:
        /* A 386 or later. On an 8086 or 80186 the flags bits 12-15 always
         * read as set; on a 286 in real mode bits 12-14 always read clear. */
        pushfw
        popw    %ax
        movw    %ax, %cx
        andw    $0x0fff, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      early_no_386
        movw    %cx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0x7000, %ax
        jnz     cpu_checked
early_no_386:                           /* a short jump away: no 386 jumps yet */
        jmp     no_386
cpu_checked:
        pushw   %cx
        popfw

        /* Real mode, not virtual 8086 mode under a memory manager: there the
         * switch to protected mode is not the program's to make. */
        smsw    %ax
        testb   $1, %al
        jnz     not_real_mode

        /* The memory block DOS gave must hold the image, its buffers and
         * stacks; the rest is given back, for the heap to ask for later. */
        movw    2, %ax                  /* PSP 02h: the segment past the block */
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__image_paragraphs, %ax
        jb      no_memory
        movw    $__image_paragraphs, %bx
        movb    $0x4a, %ah              /* resize memory block ES = PSP */
        int     $0x21
        jc      no_memory

        /* Ctrl-C and Ctrl-Break are ignored; a critical disk error is
         * answered without asking the user (critical_error). DOS restores
         * both vectors at exit. */
        movw    $0x2523, %ax
        movw    $ignore_break, %dx
        int     $0x21
        movw    $0x2524, %ax
        movw    $critical_error, %dx
        int     $0x21

        /* The descriptors' base is the PSP's linear address. */
        movw    %cs, %ax
        movw    %ax, real_mode_segment
        movzwl  %ax, %eax
        shll    $4, %eax
        movl    %eax, psp_linear
        movw    $gdt + 8, %di
        movw    $4, %cx
1:      movw    %ax, 2(%di)
        movl    %eax, %edx
        shrl    $16, %edx
        movb    %dl, 4(%di)
        movb    %dh, 7(%di)
        addw    $8, %di
        loop    1b
        addl    $gdt, %eax
        movl    %eax, gdtr + 2
        movl    psp_linear, %eax
        addl    $idt, %eax
        movl    %eax, protected_idtr + 2

        cli
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        lgdtl   gdtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $CODE32, $protected_start

old_dos:
        movw    $msg_dos, %dx
        movw    $msg_dos_end - msg_dos, %cx
        jmp     fail
no_386:
        movw    $msg_386, %dx
        movw    $msg_386_end - msg_386, %cx
        jmp     fail
not_real_mode:
        movw    $msg_v86, %dx
        movw    $msg_v86_end - msg_v86, %cx
        jmp     fail
no_memory:
        movw    $msg_memory, %dx
        movw    $msg_memory_end - msg_memory, %cx
fail:   movw    $2, %bx                 /* write to handle 2 */
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21

ignore_break:
        iret

/* INT 24h, a critical error (DOS 3.0 or later says in AH what it allows).
 * Fail where allowed: the call that met the error fails, and the driver
 * reports it. Else Ignore where allowed. Else DOS will abort the program
 * without its exit path: the XMS blocks and the A20 line are given back
 * first, here in real mode. */
critical_error:
        testb   $0x08, %ah
        jnz     1f
        testb   $0x20, %ah
        jnz     2f
        pushw   %cs
        call    release_xms_real
        movb    $2, %al                 /* abort */
        iret
1:      movb    $3, %al                 /* fail */
        iret
2:      movb    $0, %al                 /* ignore */
        iret

/* Gives back every XMS block the program holds (unlock, then free) and its
 * local enable of the A20 line; XMS is not used again afterwards. A far
 * routine in real mode that keeps every register: called by release_memory
 * at exit and by critical_error. */
        .globl release_xms_real
release_xms_real:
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
        movb    $0x0d, %ah              /* unlock */
        lcallw  *dos_xms + XMS_ENTRY
        movw    (%si), %dx
        movb    $0x0a, %ah              /* free */
        lcallw  *dos_xms + XMS_ENTRY
        popw    %cx
        addw    $2, %si
        loop    1b
2:      movb    $0x06, %ah              /* local disable A20 */
        lcallw  *dos_xms + XMS_ENTRY
        movw    $0, dos_xms + XMS_COUNT
        movl    $1, dos_xms + XMS_ENTRY
3:      popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        popw    %ds
        lret

msg_dos:    .ascii "ONEBIT needs DOS 3.0 or later.\r\n"
msg_dos_end:
            .ascii "$"
msg_386:    .ascii "ONEBIT needs a 386 or later processor.\r\n"
msg_386_end:
msg_v86:    .ascii "ONEBIT needs real mode: it does not run under EMM386 or another memory manager in virtual 8086 mode.\r\n"
msg_v86_end:
msg_memory: .ascii "Not enough memory to start ONEBIT.\r\n"
msg_memory_end:

        .code32
protected_start:
        movw    $DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        lidt    protected_idtr          /* its gates are filled in below */
        movl    $__stack_top, %esp
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb

        /* The interrupt table: one gate per vector to its stub below. */
        movl    $idt, %edi
        movl    $interrupt_stubs, %edx
        movl    $VECTORS, %ecx
1:      movl    %edx, %eax
        andl    $0xffff, %eax
        orl     $(CODE32 << 16), %eax
        movl    %eax, (%edi)
        movl    %edx, %eax
        andl    $0xffff0000, %eax
        orl     $0x8e00, %eax           /* present, 32-bit interrupt gate */
        movl    %eax, 4(%edi)
        addl    $8, %edi
        addl    $STUB_SIZE, %edx
        loop    1b
        movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
        sti                             /* interrupts on, as DOS had them */
        call    dos_start               /* never returns */
1:      hlt
        jmp     1b

/* The vectors with a gate: the processor's exceptions (0-1Fh), the master
 * interrupt controller's IRQ 0-7 (08h-0Fh, where DOS leaves them, among the
 * exceptions) and the slave's IRQ 8-15 (70h-77h). Each stub pushes its
 * vector. */
interrupt_stubs:
        .set    vector, 0
        .rept   VECTORS
        .byte   0x68                    /* push imm32 */
        .long   vector
        .byte   0xe9                    /* jmp rel32 */
        .long   interrupt_common - (. + 4)
        .set    vector, vector + 1
        .endr

/* A vector from 08h to 0Fh is an IRQ when its bit is in service at the master
 * controller; a bare IRQ 7 there is a spurious one and is dropped. IRQs and
 * the NMI go to their real-mode handlers with the interrupt flag clear (as
 * INT would), and the interrupted code goes on; any other vector is an
 * exception, and dos_exception ends the program. An interrupt gate leaves
 * the direction flag as it was: it is cleared first, for the copies below. */
interrupt_common:
        cld
        pushal
        movl    32(%esp), %ebx          /* the vector */
        cmpl    $2, %ebx
        je      reflect
        cmpl    $0x70, %ebx
        jae     reflect
        cmpl    $0x08, %ebx
        jb      exception
        cmpl    $0x10, %ebx
        jae     exception
        movb    $0x0b, %al              /* OCW3: read the in-service register */
        outb    %al, $0x20
        inb     $0x20, %al
        movb    %al, %dl
        movb    $0x0a, %al              /* back to reading the request register */
        outb    %al, $0x20
        leal    -8(%ebx), %ecx
        btl     %ecx, %edx
        jc      reflect
        cmpl    $0x0f, %ebx
        je      1f                      /* spurious IRQ 7 */
exception:
        pushl   %ebx
        call    dos_exception           /* never returns */
reflect:
        /* The flags of the handler's IRET frame: the interrupted code's
         * interrupt flag (always set for an IRQ: 0202h), the rest clear. */
        movl    $interrupt_registers, %eax
        movl    44(%esp), %edx          /* the interrupted EFLAGS */
        andw    $0x0200, %dx
        orw     $0x0002, %dx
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
        addl    $4, %esp
        iret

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
        .globl real_mode_call
real_mode_call:
        pushfl
        cli
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, protected_esp
        movl    24(%esp), %eax
        movl    %eax, call_target
        movl    28(%esp), %eax
        movb    %al, call_is_interrupt
        movl    32(%esp), %esi
        movl    $call_registers, %edi
        movl    $REGISTER_WORDS, %ecx
        rep movsl
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        ljmpl   $CODE16, $1f

        .code16
1:      movw    $DATA16, %ax            /* real mode's 64 KiB limits */
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    %cr0, %eax
        andb    $0xfe, %al
        movl    %eax, %cr0
        .byte   0xea                    /* jmp far real_mode_segment:2f */
        .word   2f
real_mode_segment:
        .word   0
2:      movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movw    $real_mode_stack_top, %sp
        lidt    real_mode_idtr
        movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
        movw    %sp, saved_sp
        movw    %ss, saved_ss

        movw    call_registers + REG_FLAGS, %ax
        testb   $1, call_is_interrupt
        jz      3f
        pushw   %ax                     /* what the handler's IRET restores */
        andw    $0xfcff, %ax            /* INT clears IF and TF */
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
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        movw    %cs, %ax
        movw    %ax, %ds
        lgdtl   gdtr                    /* a program run by EXEC may have loaded its own */
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $CODE32, $4f

        .code32
4:      movw    $DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        lidt    protected_idtr
        movl    protected_esp, %esp
        movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
        movl    32(%esp), %edi
        movl    $call_registers, %esi
        movl    $REGISTER_WORDS, %ecx
        rep movsl
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        ret

        .balign 8
gdt:    .quad   0
        .quad   0x00cf9a000000ffff      /* CODE32: 4 GiB, 32-bit */
        .quad   0x00cf92000000ffff      /* DATA32: 4 GiB, 32-bit stack */
        .quad   0x00009a000000ffff      /* CODE16: 64 KiB, 16-bit */
        .quad   0x000092000000ffff      /* DATA16: 64 KiB */
gdt_end:
        .balign 4
        .word   0
gdtr:   .word   gdt_end - gdt - 1
        .long   0
        .word   0
real_mode_idtr:
        .word   0x3ff                   /* the interrupt vectors at 0:0 */
        .long   0
        .word   0
protected_idtr:
        .word   VECTORS * 8 - 1
        .long   0

        .globl psp_linear
psp_linear:
        .long   0

/* dos_xms, as dos_machine.h declares it: in the image's first 64 KiB, where
 * release_xms_real reaches it in real mode. */
        .balign 4
        .globl dos_xms
dos_xms:
        .long   0
        .word   0
        .skip   2 * XMS_MAX_BLOCKS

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
interrupt_registers:                    /* the record of a handed-on interrupt */
        .skip   REGISTER_WORDS * 4
        .balign 8
idt:
        .skip   VECTORS * 8
real_mode_stack:
        .skip   2048
real_mode_stack_top:
