// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The program's own descriptor tables: the GDT that both the own switch and
 * the VCPI client load, the images of the GDTR and of both modes' IDTR, and
 * the task state segment a VCPI switch names; and the start-up's setting of
 * their bases to the PSP's linear address. The interrupt table itself is
 * interrupts.S's; a DPMI host's client uses none of these.
 */
#include "assembly.h"
#include "protected_mode.h"

/* Descriptors: the access byte and the flags of the limit's top nibble. */
#define ACCESS_PRESENT 0x80
#define ACCESS_SEGMENT 0x10             /* a code or data segment */
#define ACCESS_CODE 0x08
#define ACCESS_READ_WRITE 0x02          /* code: readable; data: writable */
#define ACCESS_TSS 0x09                 /* an available 32-bit task state segment */
#define FLAG_PAGES 0x80                 /* the limit counts 4 KiB pages */
#define FLAG_32BIT 0x40
#define CODE_ACCESS (ACCESS_PRESENT | ACCESS_SEGMENT | ACCESS_CODE | ACCESS_READ_WRITE)
#define DATA_ACCESS (ACCESS_PRESENT | ACCESS_SEGMENT | ACCESS_READ_WRITE)
#define TSS_SIZE 104

/* A segment descriptor. */
.macro descriptor base, limit, access, flags
        .word   (\limit) & 0xffff
        .word   (\base) & 0xffff
        .byte   ((\base) >> 16) & 0xff
        .byte   \access
        .byte   (((\limit) >> 16) & 0x0f) | (\flags)
        .byte   ((\base) >> 24) & 0xff
.endm


        .text
        .code16
/* In real or virtual 8086 mode, psp_linear set: the bases of the image's
 * four segments and of the task state segment, and those of the GDT and the
 * interrupt table in their registers' images. */
        .globl set_descriptor_bases
function set_descriptor_bases
        movw    $gdt + CODE32, %di
        movw    $4, %cx
1:      movl    psp_linear, %eax
        call    set_descriptor_base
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
        ret
end_function set_descriptor_bases

/* Sets the base of the descriptor at DI to EAX. */
function set_descriptor_base
        movw    %ax, DESCRIPTOR_BASE_LOW(%di)
        shrl    $16, %eax
        movb    %al, DESCRIPTOR_BASE_MIDDLE(%di)
        movb    %ah, DESCRIPTOR_BASE_HIGH(%di)
        ret
end_function set_descriptor_base


        .data
        .balign 8
        .globl gdt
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
        .globl gdtr, real_mode_idtr, protected_idtr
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

        .section .lowbss, "aw", @nobits
        .balign 4
tss:                                    /* only there to be loaded: no ring changes */
        .skip   TSS_SIZE
