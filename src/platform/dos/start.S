// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine's start-up and its one way back to DOS.
 *
 * DOS loads the program as a flat image at PSP:0100h, in real mode or, under
 * a memory manager (EMM386 and the like), in virtual 8086 mode. The start-up
 * checks for a 386, gives back to DOS the memory beyond the image and its
 * stacks, and switches to 32-bit protected mode with flat segments whose base
 * is the PSP: a pointer is an offset from the PSP, and memory anywhere in the
 * 4 GiB space (an XMS block) is reached through the same segments. The
 * player's C++ code runs there.
 *
 * From real mode the switch is the program's own (CR0.PE, no paging). In
 * virtual 8086 mode it goes through the memory manager's VCPI interface: the
 * server hands over the page-table entries of the first megabyte as it maps
 * it, the program builds a page directory around them and switches with
 * INT 67h AX=DE0Ch; the XMS blocks it takes later are mapped where their
 * physical addresses are (machine.cpp). Virtual 8086 mode without a VCPI
 * server (a Windows DOS box, a DPMI-only host) is refused.
 *
 * real_mode_call goes back to real mode (or, under VCPI, to virtual 8086 mode
 * through the server's protected-mode entry) for each DOS, BIOS or XMS call
 * and returns to protected mode afterwards. A hardware interrupt that comes
 * in protected mode is handed to its real-mode handler the same way; a
 * processor exception there ends the program (dos_exception).
 *
 * The NMI is masked (bit 7 of port 70h) across every switch, and each mode's
 * interrupt table is loaded right after its segments: an NMI that came in
 * between would find a table of the other mode and reset the machine instead
 * of reaching the BIOS's parity message.
 */
#include "assembly.h"
#include "machine_layout.h"

/* Port 70h: bit 7 masks the NMI, the rest selects a CMOS register. The index
 * is left at status register D, which is read only; the NMI is unmasked
 * afterwards, as DOS runs (the port cannot be read back on an AT). */
#define CMOS_INDEX 0x70
#define NMI_MASKED 0x8d
#define NMI_UNMASKED 0x0d

/* The master interrupt controller's command port and its OCW3 words. */
#define PIC_MASTER_COMMAND 0x20
#define OCW3_READ_IN_SERVICE 0x0b
#define OCW3_READ_REQUESTS 0x0a

/* The real-mode vectors of the controllers' IRQs, as the BIOS sets them;
 * where they come in protected mode is dos_mode's. */
#define REAL_MASTER_VECTOR 0x08
#define REAL_SLAVE_VECTOR 0x70
#define NMI_VECTOR 2
#define SPURIOUS_IRQ 7

/* CR0 and the flags register. */
#define CR0_PE 0x01                     /* protection enable (MSW bit 0) */
#define FLAGS_TF 0x0100
#define FLAGS_IF 0x0200
#define FLAGS_RESERVED 0x0002           /* bit 1, always set */
#define FLAGS_IOPL_NT 0x7000            /* bits 12-14: clear on a 286 in real mode */
#define FLAGS_TOP 0xf000                /* bits 12-15: set on an 8086 or 80186 */

/* Descriptors: the access byte and the flags of the limit's top nibble. */
#define ACCESS_PRESENT 0x80
#define ACCESS_SEGMENT 0x10             /* a code or data segment */
#define ACCESS_CODE 0x08
#define ACCESS_READ_WRITE 0x02          /* code: readable; data: writable */
#define ACCESS_TSS 0x09                 /* an available 32-bit task state segment */
#define TSS_BUSY 0x02                   /* set in ACCESS_TSS by LTR */
#define FLAG_PAGES 0x80                 /* the limit counts 4 KiB pages */
#define FLAG_32BIT 0x40
#define CODE_ACCESS (ACCESS_PRESENT | ACCESS_SEGMENT | ACCESS_CODE | ACCESS_READ_WRITE)
#define DATA_ACCESS (ACCESS_PRESENT | ACCESS_SEGMENT | ACCESS_READ_WRITE)
#define GATE_INTERRUPT32 0x8e00         /* present, 32-bit interrupt gate */
#define TSS_SIZE 104

/* The selectors of the GDT below. The server's three descriptors come last:
 * the first is the code segment of its protected-mode entry. */
#define CODE32 0x08
#define DATA32 0x10
#define CODE16 0x18
#define DATA16 0x20
#define FLAT_DATA32 0x28                /* base 0: the whole linear space */
#define TSS_SELECTOR 0x30
#define VCPI_CODE 0x38

/* Paging: a page directory and the first page table, 4 KiB each, in the
 * image's first 64 KiB (aligned at run time: the PSP is only paragraph
 * aligned). An entry's low bits: present, writable, user. */
#define PAGE_SIZE 4096
#define PAGE_MASK 0xfffff000
#define PAGE_PRESENT_WRITABLE_USER 0x007

/* INT 67h: the VCPI functions. */
#define VCPI_PRESENT 0xde00
#define VCPI_INTERFACE 0xde01
#define VCPI_PIC_VECTORS 0xde0a
#define VCPI_SWITCH 0xde0c
#define EMS_VECTOR 0x67

/* Every vector has a gate in protected mode, and each stub is this long:
 * PUSH imm32 (5 bytes) and JMP rel32 (5 bytes), checked where they are made. */
#define VECTORS 256
#define STUB_SIZE 10
#define PUSH_IMM32 0x68
#define JMP_REL32 0xe9

/* Checks that a record laid out by position puts its next field at
 * machine_layout.h's offset. */
.macro at_offset record, offset
        .if (. - \record) - (\offset)
        .error "a record's field is not at machine_layout.h's offset"
        .endif
.endm

/* DOS: its interrupts, functions and the PSP's fields. */
#define DOS_TERMINATE_INT 0x20          /* DOS 1's exit */
#define DOS_PRINT 0x09                  /* a $-ended text at DS:DX */
#define DOS_SET_VECTOR 0x25
#define DOS_VERSION 0x30
#define DOS_RESIZE 0x4a
#define DOS_EXIT 0x4c
#define BREAK_VECTOR 0x23               /* Ctrl-C and Ctrl-Break */
#define CRITICAL_VECTOR 0x24
#define PSP_BLOCK_END 0x02              /* the segment past the program's block */
#define PSP_ENVIRONMENT 0x2c            /* the environment's segment */

/* INT 2Fh: the DPMI host's mode switch, Windows's enhanced mode. */
#define MULTIPLEX_INT 0x2f
#define DPMI_DETECT 0x1687
#define DPMI_32BIT 0x01                 /* BX: 32-bit clients supported */
#define WINDOWS_DETECT 0x1600           /* AL 00h or 80h: no enhanced mode */
#define WINDOWS_NONE_BITS 0x7f

/* A descriptor's bytes: the base's three parts and the access byte. */
#define DESCRIPTOR_BASE_LOW 2
#define DESCRIPTOR_BASE_MIDDLE 4
#define DESCRIPTOR_ACCESS 5
#define DESCRIPTOR_BASE_HIGH 7
#define DESCRIPTOR_SIZE 8

/* real_mode_call's arguments on its stack, above its five saved double words
 * and the return address; interrupt_common's frame above PUSHAL: the stub's
 * vector, then the processor's EIP, CS and EFLAGS. */
#define CALL_ARG_TARGET 24
#define CALL_ARG_INTERRUPT 28
#define CALL_ARG_REGISTERS 32
#define PUSHAL_SIZE 32
#define FRAME_VECTOR PUSHAL_SIZE
#define FRAME_EFLAGS (PUSHAL_SIZE + 12)

/* A segment descriptor. */
.macro descriptor base, limit, access, flags
        .word   (\limit) & 0xffff
        .word   (\base) & 0xffff
        .byte   ((\base) >> 16) & 0xff
        .byte   \access
        .byte   (((\limit) >> 16) & 0x0f) | (\flags)
        .byte   ((\base) >> 24) & 0xff
.endm


        .section .start, "ax"
        .code16
        .globl _start
function _start
        cld
        /* DOS 3.0 or later: argument zero from the environment, Fail on a
         * critical error and XMS through INT 2Fh come with it. DOS 2 has
         * handles and exit codes for the message; DOS 1 (AL 0) has only
         * function 09h and INT 20h. Short jumps only until the 386 check. */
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

        /* Ctrl-C and Ctrl-Break are ignored; a critical disk error is
         * answered without asking the user (critical_error). DOS restores
         * both vectors at exit. */
        movw    $(DOS_SET_VECTOR << 8 | BREAK_VECTOR), %ax
        movw    $ignore_break, %dx
        int     $DOS_INT
        movw    $(DOS_SET_VECTOR << 8 | CRITICAL_VECTOR), %ax
        movw    $critical_error, %dx
        int     $DOS_INT

        /* The descriptors' base is the PSP's linear address. */
        movw    %cs, %ax
        movw    %ax, real_mode_segment
        movzwl  %ax, %eax
        shll    $4, %eax
        movl    %eax, psp_linear
        movw    $gdt + CODE32, %di
        movw    $4, %cx
1:      call    set_descriptor_base
        addw    $DESCRIPTOR_SIZE, %di
        loop    1b
        movl    psp_linear, %eax
        addl    $tss, %eax
        movw    $gdt + TSS_SELECTOR, %di
        call    set_descriptor_base
        movl    psp_linear, %eax
        addl    $gdt, %eax
        movl    %eax, gdtr + 2
        movl    psp_linear, %eax
        addl    $idt, %eax
        movl    %eax, protected_idtr + 2

        cmpb    $0, dos_mode + MODE_DPMI
        jne     enter_through_dpmi
        cmpb    $0, dos_mode + MODE_VCPI
        jne     enter_through_vcpi
        cli
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        lgdtl   gdtr
        movl    %cr0, %eax
        orb     $CR0_PE, %al
        movl    %eax, %cr0
        ljmpl   $CODE32, $protected_start
end_function _start

/* Virtual 8086 mode under a VCPI server: the interrupt controllers' vectors,
 * the server's interface (its entry and the page-table entries of the first
 * megabyte, put straight into the first page table), the page directory, and
 * the switch. */
function enter_through_vcpi
        movw    $VCPI_PIC_VECTORS, %ax
        int     $EMS_VECTOR
        testb   %ah, %ah
        jnz     vcpi_refused
        movb    %bl, dos_mode + MODE_MASTER_VECTOR
        movb    %cl, dos_mode + MODE_SLAVE_VECTOR

        movl    psp_linear, %eax
        addl    $paging_area + PAGE_SIZE - 1, %eax
        andl    $PAGE_MASK, %eax
        movl    %eax, dos_mode + MODE_PAGE_DIRECTORY
        addl    $PAGE_SIZE, %eax
        movl    %eax, dos_mode + MODE_FIRST_PAGE_TABLE
        shrl    $4, %eax                /* the first table at ES:0, the directory below it */
        subw    $PAGE_SIZE >> 4, %ax
        movw    %ax, %es
        xorw    %di, %di
        xorw    %ax, %ax
        movw    $PAGE_SIZE, %cx         /* both pages, as words */
        rep stosw
        movw    %es, %ax
        addw    $PAGE_SIZE >> 4, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $gdt + VCPI_CODE, %si
        movw    $VCPI_INTERFACE, %ax
        int     $EMS_VECTOR
        testb   %ah, %ah
        jnz     vcpi_refused
        movl    %ebx, vcpi_entry

        /* The directory's first entry is the first table; CR3 the directory.
         * Each one's physical page is where the server maps its linear one. */
        movl    dos_mode + MODE_FIRST_PAGE_TABLE, %eax
        shrl    $4, %eax
        movw    %ax, %es                /* the first table */
        subw    $PAGE_SIZE >> 4, %ax
        movw    %ax, %fs                /* the directory */
        movl    dos_mode + MODE_FIRST_PAGE_TABLE, %eax
        call    physical_of_low_page
        orl     $PAGE_PRESENT_WRITABLE_USER, %edx
        movl    %edx, %fs:0
        movl    dos_mode + MODE_PAGE_DIRECTORY, %eax
        call    physical_of_low_page
        movl    %edx, switch_record + SWITCH_CR3
        pushw   %cs
        popw    %es

        movl    psp_linear, %eax
        addl    $gdtr, %eax
        movl    %eax, switch_record + SWITCH_GDTR
        movl    psp_linear, %eax
        addl    $protected_idtr, %eax
        movl    %eax, switch_record + SWITCH_IDTR
        movl    psp_linear, %eax
        addl    $switch_record, %eax
        movl    %eax, switch_record_linear
        cli
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        jmp     switch_through_vcpi
end_function enter_through_vcpi

/* Sets the base of the descriptor at DI to EAX. */
function set_descriptor_base
        pushl   %eax
        movw    %ax, DESCRIPTOR_BASE_LOW(%di)
        shrl    $16, %eax
        movb    %al, DESCRIPTOR_BASE_MIDDLE(%di)
        movb    %ah, DESCRIPTOR_BASE_HIGH(%di)
        popl    %eax
        ret
end_function set_descriptor_base

/* EDX: the physical address of the page at linear EAX (below 1 MiB), from
 * the server's entries in the first page table at ES:0. */
function physical_of_low_page
        shrl    $12, %eax
        movl    %es:(,%eax,4), %edx
        andl    $PAGE_MASK, %edx
        ret
end_function physical_of_low_page

/* Carry clear when a VCPI server answers INT 67h AX=DE00h. The vector is
 * looked at first: without an EMS driver it may be 0:0. */
function vcpi_present
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        cmpl    $0, %es:EMS_VECTOR * 4
        popw    %es
        je      1f
        movw    $VCPI_PRESENT, %ax
        int     $EMS_VECTOR
        testb   %ah, %ah
        jnz     1f
        clc
        ret
1:      stc
        ret
end_function vcpi_present

old_dos:
        movw    $msg_dos, %dx
        movw    $msg_dos_end - msg_dos, %cx
        jmp     fail
no_386:
        movw    $msg_386, %dx
        movw    $msg_386_end - msg_386, %cx
        jmp     fail
no_vcpi:
        movw    $msg_v86, %dx
        movw    $msg_v86_end - msg_v86, %cx
        jmp     fail
vcpi_refused:
        pushw   %cs
        popw    %es
        movw    $msg_vcpi, %dx
        movw    $msg_vcpi_end - msg_vcpi, %cx
        jmp     fail
no_memory:
        movw    $msg_memory, %dx
        movw    $msg_memory_end - msg_memory, %cx
        .globl start_failure
start_failure:
fail:   movw    $STDERR, %bx
        movb    $DOS_WRITE, %ah
        int     $DOS_INT
        movw    $DOS_EXIT_1, %ax
        int     $DOS_INT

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
 * at exit and by critical_error. */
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
 * the vector found. */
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

msg_dos:    .ascii "ONEBIT needs DOS 3.0 or later.\r\n"
msg_dos_end:
            .ascii "$"
msg_386:    .ascii "ONEBIT needs a 386 or later processor.\r\n"
msg_386_end:
msg_v86:    .ascii "ONEBIT needs real mode, a VCPI memory manager (EMM386 and the like) or a DPMI host: this DOS runs in virtual 8086 mode with neither a VCPI server nor a DPMI host.\r\n"
msg_v86_end:
msg_vcpi:   .ascii "ONEBIT cannot start: the VCPI server refused its interface.\r\n"
msg_vcpi_end:
msg_memory: .ascii "Not enough memory to start ONEBIT.\r\n"
msg_memory_end:
msg_mode:   .ascii "ONEBIT: the memory manager switched to virtual 8086 mode during a DOS call; the program ends.\r\n"
msg_mode_end:

/* In real mode after a call that left the processor in virtual 8086 mode:
 * the XMS blocks are given back and the program ends with status 255, as
 * after a fault. */
mode_changed:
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
        movw    $(DOS_EXIT << 8 | 0xff), %ax
        int     $DOS_INT

        .code32
function protected_start
        movw    $DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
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
        /* From now on the server's switches come back to real_mode_call. */
        movl    $back_in_protected_mode, switch_record + SWITCH_EIP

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
        orl     $GATE_INTERRUPT32, %eax
        movl    %eax, 4(%edi)
        addl    $DESCRIPTOR_SIZE, %edi
        addl    $STUB_SIZE, %edx
        loop    1b
        cmpb    $0, dos_mode + MODE_DPMI
        jne     1f
        movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
        sti                             /* interrupts on, as DOS had them */
1:      call    dos_start               /* never returns */
1:      hlt
        jmp     1b
end_function protected_start

/* One stub per vector; each pushes its vector. A DPMI client's exception
 * handlers are the first 32 (dpmi_client.cpp). */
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

/* void real_mode_call(uint32_t target, uint32_t interrupt, dos_registers* regs)
 *
 * Calls the real-mode routine at `target` (segment in the high word, offset
 * in the low word) with the registers of *regs and leaves the registers it
 * returns in *regs. `interrupt` 1: the routine is an interrupt handler,
 * entered with the interrupt and trap flags clear and regs->flags pushed for
 * its IRET; 0: a far routine entered with regs->flags, ending in RETF. The
 * stack is the program's own small real-mode stack; DOS EXEC may leave SS:SP
 * changed, so both are put back before anything else. The caller's
 * interrupt flag is kept: clear while in here, as it was on return.
 *
 * From real mode the way there is CR0.PE cleared, and back CR0.PE set. Under
 * VCPI it is the server's protected-mode entry, called with AX=DE0Ch and the
 * frame of a return to virtual 8086 mode on the stack (EIP, CS, EFLAGS, ESP,
 * SS, ES, DS, FS, GS, a double word each; the server sets EFLAGS), and back
 * INT 67h AX=DE0Ch with ESI at the switch record, which enters protected
 * mode at back_in_protected_mode with the segment registers to be loaded. */
        .globl real_mode_call
function real_mode_call
        pushfl
        cli
        /* The NMI masked before this call's globals are written: an NMI
         * handed on from here would make a call of its own over them. */
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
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
        jne     1f
        ljmpl   $CODE16, $leave_protected_mode
1:      movzwl  real_mode_segment, %eax
        pushl   %eax                    /* GS */
        pushl   %eax                    /* FS */
        pushl   %eax                    /* DS */
        pushl   %eax                    /* ES */
        pushl   %eax                    /* SS */
        pushl   $real_mode_stack_top    /* ESP */
        pushl   $0                      /* EFLAGS, the server's */
        pushl   %eax                    /* CS */
        pushl   $in_real_mode           /* EIP */
        /* DS a selector of the whole linear space, as the server reads
         * its own tables through DS (JEMM does); the entry's address is
         * read through SS, whose base is the image's. */
        movw    $FLAT_DATA32, %ax
        movw    %ax, %ds
        movl    $VCPI_SWITCH, %eax
        lcalll  *%ss:vcpi_entry

        .code16
leave_protected_mode:
        movw    $DATA16, %ax            /* real mode's 64 KiB limits */
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    %cr0, %eax
        andb    $~CR0_PE, %al
        movl    %eax, %cr0
        .byte   0xea                    /* jmp far real_mode_segment:in_real_mode */
        .word   in_real_mode
real_mode_segment:
        .word   0
in_real_mode:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movw    $real_mode_stack_top, %sp
        cmpb    $0, dos_mode + MODE_VCPI /* the server has loaded its own */
        jne     1f
        lidt    real_mode_idtr
1:      movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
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
1:
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
        movw    %cs, %ax
        movw    %ax, %ds
        cmpb    $0, dos_mode + MODE_VCPI
        jne     switch_through_vcpi
        lgdtl   gdtr                    /* a program run by EXEC may have loaded its own */
        movl    %cr0, %eax
        orb     $CR0_PE, %al
        movl    %eax, %cr0
        ljmpl   $CODE32, $back_in_protected_mode

/* From virtual 8086 mode to protected mode through the server, interrupts
 * off and the NMI masked, DS the image's: the server loads the switch
 * record's tables and TR, which must name a task state segment that is not
 * busy (the last switch's LTR marked it). */
switch_through_vcpi:
        andb    $~TSS_BUSY, gdt + TSS_SELECTOR + DESCRIPTOR_ACCESS
        movl    switch_record_linear, %esi
        movw    $VCPI_SWITCH, %ax
        int     $EMS_VECTOR             /* enters protected_start or back_in_protected_mode */

        .code32
back_in_protected_mode:
        movw    $DATA32, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        lidt    protected_idtr
        clts                            /* a server's task switch may have set TS */
        movl    protected_esp, %esp
        movl    CALL_ARG_REGISTERS(%esp), %edi
        movl    $call_registers, %esi
        movl    $REGISTER_WORDS, %ecx
        rep movsl
        movb    $NMI_UNMASKED, %al      /* the globals read: NMIs may come */
        outb    %al, $CMOS_INDEX
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        ret
end_function real_mode_call

        .balign 8
gdt:    .quad   0
        descriptor 0, 0xfffff, CODE_ACCESS, FLAG_PAGES | FLAG_32BIT     /* CODE32: 4 GiB */
        descriptor 0, 0xfffff, DATA_ACCESS, FLAG_PAGES | FLAG_32BIT     /* DATA32: 4 GiB, 32-bit stack */
        descriptor 0, 0xffff, CODE_ACCESS, 0                            /* CODE16: 64 KiB */
        descriptor 0, 0xffff, DATA_ACCESS, 0                            /* DATA16: 64 KiB */
        descriptor 0, 0xfffff, DATA_ACCESS, FLAG_PAGES | FLAG_32BIT     /* FLAT_DATA32: 4 GiB at 0 */
        descriptor 0, TSS_SIZE - 1, ACCESS_PRESENT | ACCESS_TSS, 0      /* TSS_SELECTOR */
        .quad   0, 0, 0                 /* VCPI_CODE and two more: the server's */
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
        .globl environment_segment
environment_segment:
        .word   0

/* The server's protected-mode entry (offset, selector) and the record of the
 * switch into protected mode, with its own linear address. */
        .balign 4
vcpi_entry:
        .long   0
        .word   VCPI_CODE
        .balign 4
switch_record:
        .long   0                       /* CR3 */
        at_offset switch_record, SWITCH_GDTR
        .long   0, 0                    /* GDTR, IDTR */
        at_offset switch_record, SWITCH_LDTR
        .word   0                       /* LDTR */
        at_offset switch_record, SWITCH_TR
        .word   TSS_SELECTOR            /* TR */
        at_offset switch_record, SWITCH_EIP
        .long   protected_start         /* EIP */
        at_offset switch_record, SWITCH_CS
        .word   CODE32, 0               /* CS */
        at_offset switch_record, SWITCH_SIZE
switch_record_linear:
        .long   0

/* dos_mode and dos_xms, as dos_machine.h declares them: in the image's first
 * 64 KiB, where the real-mode code reaches them. */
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
tss:                                    /* only there to be loaded: no ring changes */
        .skip   TSS_SIZE
real_mode_stack:
        .skip   2048
real_mode_stack_top:
paging_area:                            /* the page directory and the first table, aligned */
        .skip   3 * PAGE_SIZE
