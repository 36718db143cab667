// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The DOS machine as a VCPI client, from virtual 8086 mode under a memory
 * manager (EMM386 and the like): the server's presence, its interface, the
 * page directory around its page-table entries, and the switches both ways
 * through the server.
 *
 * The server hands over the page-table entries of the first megabyte as it
 * maps it; the program builds a page directory around them and switches
 * with INT 67h AX=DE0Ch; the XMS blocks it takes later are mapped where
 * their physical addresses are (machine.cpp). Back to virtual 8086 mode it
 * goes through the server's protected-mode entry, called with AX=DE0Ch and
 * the frame of a return to virtual 8086 mode on the stack (EIP, CS, EFLAGS,
 * ESP, SS, ES, DS, FS, GS, a double word each; the server sets EFLAGS).
 */
#include "assembly.h"
#include "machine_layout.h"
#include "protected_mode.h"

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

        .text
        .code16
/* Carry clear when a VCPI server answers INT 67h AX=DE00h. The vector is
 * looked at first: without an EMS driver it may be 0:0. */
        .globl vcpi_present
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

/* The way in, once the descriptors' bases are set: the interrupt
 * controllers' vectors, the server's interface (its entry and the
 * page-table entries of the first megabyte, put straight into the first page
 * table), the page directory, and the switch to protected_start. */
        .globl enter_through_vcpi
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
        mask_nmi
        jmp     switch_through_vcpi
end_function enter_through_vcpi

vcpi_refused:
        pushw   %cs
        popw    %es
        movw    $msg_vcpi, %dx
        movw    $msg_vcpi_end - msg_vcpi, %cx
        jmp     start_failure

msg_vcpi:   .ascii "ONEBIT cannot start: the VCPI server refused its interface.\r\n"
msg_vcpi_end:

/* EDX: the physical address of the page at linear EAX (below 1 MiB), from
 * the server's entries in the first page table at ES:0. */
function physical_of_low_page
        shrl    $12, %eax
        movl    %es:(,%eax,4), %edx
        andl    $PAGE_MASK, %edx
        ret
end_function physical_of_low_page

/* From virtual 8086 mode to protected mode through the server, interrupts
 * off and the NMI masked, DS the image's: the server loads the switch
 * record's tables and TR, which must name a task state segment that is not
 * busy (the last switch's LTR marked it), and enters protected mode at the
 * record's EIP (protected_start the first time, then real_mode_call.S's
 * back_in_protected_mode) with the segment registers to be loaded. */
        .globl switch_through_vcpi
function switch_through_vcpi
        andb    $~TSS_BUSY, gdt + TSS_SELECTOR + DESCRIPTOR_ACCESS
        movl    switch_record_linear, %esi
        movw    $VCPI_SWITCH, %ax
        int     $EMS_VECTOR
end_function switch_through_vcpi

/* From protected mode back to virtual 8086 mode at real_mode_call.S's
 * in_real_mode, with the image's segments and its real-mode stack,
 * interrupts off and the NMI masked. */
        .code32
        .globl leave_through_vcpi
function leave_through_vcpi
        movzwl  real_mode_segment, %eax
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
end_function leave_through_vcpi


        .data
/* The server's protected-mode entry (offset, selector) and the record of the
 * switch into protected mode, with its own linear address. */
        .balign 4
vcpi_entry:
        .long   0
        .word   VCPI_CODE
        .balign 4
        .globl switch_record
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

        .section .lowbss, "aw", @nobits
paging_area:                            /* the page directory and the first table, aligned */
        .skip   3 * PAGE_SIZE
