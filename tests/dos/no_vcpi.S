// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* NOVCPI.COM, a resident program for the DOS tests: it hides the memory
 * manager's VCPI server, as a Windows DOS box or a DPMI host does, which give
 * a DOS program EMS in virtual 8086 mode but no VCPI. INT 67h AX=DE00h (the
 * VCPI installation check) answers AH=84h, function not supported; every
 * other call goes to the handler that was there before.
 *
 * Real-mode code, loaded at PSP:0100h; it keeps itself resident up to
 * resident_end and ends with exit code 0. */
        .code16
        .text
        .globl _start
_start:
        jmp     install

previous_ems:
        .long   0

ems_services:
        cmpw    $0xde00, %ax
        je      1f
        ljmpw   *%cs:previous_ems
1:      movb    $0x84, %ah
        iret
resident_end:

install:
        movw    $0x3567, %ax            /* the INT 67h handler in ES:BX */
        int     $0x21
        movw    %bx, previous_ems
        movw    %es, previous_ems + 2
        movw    $0x2567, %ax
        movw    $ems_services, %dx
        int     $0x21
        movw    $resident_end + 15, %dx /* paragraphs kept, the PSP's included */
        movb    $4, %cl
        shrw    %cl, %dx
        movw    $0x3100, %ax            /* terminate and stay resident */
        int     $0x21
