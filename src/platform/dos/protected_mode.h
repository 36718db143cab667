/* SPDX-FileCopyrightText: 2026 The onebit developers */
/* SPDX-License-Identifier: MIT */
/* What the assembly files of the program's own protected mode share: the
 * NMI's mask, CR0 and the flags, the GDT's selectors and the descriptors'
 * bytes, the real-mode vectors of the interrupt controllers and the
 * interrupt stubs' shape. For the assembler only. */
/* clang-format off */
#ifndef ONEBIT_DOS_PROTECTED_MODE_H
#define ONEBIT_DOS_PROTECTED_MODE_H

/* Port 70h: bit 7 masks the NMI, the rest selects a CMOS register. The index
 * is left at status register D, which is read only; the NMI is unmasked
 * afterwards, as DOS runs (the port cannot be read back on an AT). The NMI
 * is masked across every switch, and each mode's interrupt table is loaded
 * right after its segments: an NMI that came in between would find a table
 * of the other mode and reset the machine instead of reaching the BIOS's
 * parity message. */
#define CMOS_INDEX 0x70
#define NMI_MASKED 0x8d
#define NMI_UNMASKED 0x0d

.macro mask_nmi
        movb    $NMI_MASKED, %al
        outb    %al, $CMOS_INDEX
.endm
.macro unmask_nmi
        movb    $NMI_UNMASKED, %al
        outb    %al, $CMOS_INDEX
.endm

/* Every data segment register and SS loaded with `source` (a selector, or
 * a segment in real mode), through AX. */
.macro load_data_segments source
        movw    \source, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
.endm

/* CR0 and the flags register. */
#define CR0_PE 0x01                     /* protection enable (MSW bit 0) */
#define FLAGS_TF 0x0100
#define FLAGS_IF 0x0200
#define FLAGS_RESERVED 0x0002           /* bit 1, always set */

/* The selectors of the GDT (descriptors.S). The server's three descriptors
 * come last: the first is the code segment of its protected-mode entry. */
#define CODE32 0x08
#define DATA32 0x10
#define CODE16 0x18
#define DATA16 0x20
#define FLAT_DATA32 0x28                /* base 0: the whole linear space */
#define TSS_SELECTOR 0x30
#define VCPI_CODE 0x38

/* A descriptor's bytes: the base's three parts and the access byte, whose
 * busy bit LTR sets in a task state segment's. */
#define DESCRIPTOR_BASE_LOW 2
#define DESCRIPTOR_BASE_MIDDLE 4
#define DESCRIPTOR_ACCESS 5
#define DESCRIPTOR_BASE_HIGH 7
#define DESCRIPTOR_SIZE 8
#define TSS_BUSY 0x02

/* The real-mode vectors of the controllers' IRQs, as the BIOS sets them;
 * where they come in protected mode is dos_mode's. */
#define REAL_MASTER_VECTOR 0x08
#define REAL_SLAVE_VECTOR 0x70

/* Every vector has a gate in protected mode (interrupts.S). */
#define VECTORS 256

#endif
