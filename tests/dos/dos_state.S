// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* DOSSTATE.COM, a test program of the DOS tests: it prints, on one line of
 * nine decimal numbers, what a DOS program leaves of the DOS it ran on:
 *
 * 1. the machine status word's PE bit: 1 in virtual 8086 mode (under a
 *    memory manager), 0 in real mode;
 * 2. 1 when a VCPI server answers INT 67h AX=DE00h (AH 0), else 0;
 * 3. the largest free block of conventional memory, in paragraphs, after
 *    this program has given back all but its first 4 KiB;
 * 4. the free XMS memory in KiB (function 08h, DX), 0 without XMS;
 * 5. the free EMS pages (INT 67h AH=42h, BX), 0 without EMS;
 * 6-9. the segment and offset of the INT 23h (Ctrl-C) and INT 24h (critical
 *    error) vectors: the shell's handlers, which a program's own must not
 *    outlive.
 *
 * A plain real-mode program, so that it reads the DOS as it is, whatever the
 * machine under the player does. */
        .code16
        .text
        .globl _start
_start:
        cld
        movb    $0x4a, %ah              /* keep 4 KiB: the code and the stack */
        movw    $0x100, %bx
        int     $0x21
        movw    $0x1000, %sp

        smsw    %ax
        andw    $1, %ax
        call    print_number

        xorw    %ax, %ax                /* a VCPI server: the vector first */
        movw    %ax, %es
        cmpl    $0, %es:0x67 * 4
        pushw   %cs
        popw    %es
        je      1f
        movw    $0xde00, %ax
        int     $0x67
        testb   %ah, %ah
        jnz     1f
        movw    $1, %ax
        jmp     2f
1:      xorw    %ax, %ax
2:      call    print_number

        movb    $0x48, %ah              /* allocate more than there is */
        movw    $0xffff, %bx
        int     $0x21
        movw    %bx, %ax
        call    print_number

        movw    $0x4300, %ax            /* an XMS driver: its entry, then 08h */
        int     $0x2f
        xorw    %dx, %dx
        cmpb    $0x80, %al
        jne     3f
        movw    $0x4310, %ax
        int     $0x2f
        movw    %bx, xms_entry
        movw    %es, xms_entry + 2
        pushw   %cs
        popw    %es
        movb    $0x08, %ah
        lcallw  *xms_entry
3:      movw    %dx, %ax
        call    print_number

        xorw    %ax, %ax                /* EMS: the vector first */
        movw    %ax, %es
        cmpl    $0, %es:0x67 * 4
        pushw   %cs
        popw    %es
        je      4f
        movb    $0x42, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     4f
        movw    %bx, %ax
        jmp     5f
4:      xorw    %ax, %ax
5:      call    print_number

        movw    $0x23 * 4, %si          /* the vectors, from the table itself */
6:      xorw    %ax, %ax
        movw    %ax, %es
        movw    %es:2(%si), %ax
        pushw   %cs
        popw    %es
        call    print_number
        xorw    %ax, %ax
        movw    %ax, %es
        movw    %es:(%si), %ax
        pushw   %cs
        popw    %es
        call    print_number
        addw    $4, %si
        cmpw    $0x25 * 4, %si
        jb      6b

        movw    $line_end, %dx
        movw    $2, %cx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21

/* Writes AX in decimal and a blank to standard output. */
print_number:
        movw    $digits_end, %di
        movw    $10, %bx
        movb    $' ', -1(%di)
        decw    %di
1:      xorw    %dx, %dx
        divw    %bx
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        testw   %ax, %ax
        jnz     1b
        movw    %di, %dx
        movw    $digits_end, %cx
        subw    %di, %cx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        ret

xms_entry:
        .long   0
digits:
        .skip   8
digits_end:
line_end:
        .ascii  "\r\n"
