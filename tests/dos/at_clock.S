// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* ATCLOCK.COM, a resident program for the DOS tests: it gives DOSBox the
 * PC/AT BIOS's time of day. DOSBox's own timer handler never wraps the tick
 * count at the end of the day, and its INT 1Ah neither returns nor clears the
 * midnight flag; on a real AT these are:
 *
 * - IRQ 0 (INT 08h): add 1 to the tick count at 0040:006C; when it then
 *   equals 0018h:00B0h exactly, set it to 0 and the midnight flag at
 *   0040:0070 to 1; call INT 1Ch; end of interrupt at the master controller.
 * - INT 1Ah AH=00h: CX:DX the tick count, AL the midnight flag, which the
 *   read clears. AH=01h: the tick count from CX:DX, the flag cleared. Every
 *   other function goes to the handler that was there before.
 *
 * Real-mode code, loaded at PSP:0100h; it keeps itself resident up to
 * resident_end and ends with exit code 0. */
#define BIOS_DATA 0x40
#define TICKS_LOW 0x6c
#define TICKS_HIGH 0x6e
#define MIDNIGHT_FLAG 0x70

        .code16
        .text
        .globl _start
_start:
        jmp     install

previous_time_services:
        .long   0

timer_interrupt:
        sti
        pushw   %ds
        pushw   %ax
        movw    $BIOS_DATA, %ax
        movw    %ax, %ds
        incw    TICKS_LOW
        jnz     1f
        incw    TICKS_HIGH
1:      cmpw    $0x0018, TICKS_HIGH
        jne     2f
        cmpw    $0x00b0, TICKS_LOW
        jne     2f
        movw    $0, TICKS_LOW
        movw    $0, TICKS_HIGH
        movb    $1, MIDNIGHT_FLAG
2:      int     $0x1c
        cli
        movb    $0x20, %al
        outb    %al, $0x20
        popw    %ax
        popw    %ds
        iret

time_services:
        cmpb    $0x00, %ah
        je      1f
        cmpb    $0x01, %ah
        je      2f
        ljmpw   *%cs:previous_time_services
1:      pushw   %ds
        movw    $BIOS_DATA, %cx
        movw    %cx, %ds
        cli
        movw    TICKS_LOW, %dx
        movw    TICKS_HIGH, %cx
        movb    MIDNIGHT_FLAG, %al
        movb    $0, MIDNIGHT_FLAG
        popw    %ds
        iret
2:      pushw   %ds
        pushw   %ax
        movw    $BIOS_DATA, %ax
        movw    %ax, %ds
        cli
        movw    %dx, TICKS_LOW
        movw    %cx, TICKS_HIGH
        movb    $0, MIDNIGHT_FLAG
        popw    %ax
        popw    %ds
        iret
resident_end:

install:
        movw    $0x351a, %ax            /* the INT 1Ah handler in ES:BX */
        int     $0x21
        movw    %bx, previous_time_services
        movw    %es, previous_time_services + 2
        movw    $0x251a, %ax
        movw    $time_services, %dx
        int     $0x21
        movw    $0x2508, %ax
        movw    $timer_interrupt, %dx
        int     $0x21
        movw    $resident_end + 15, %dx /* paragraphs kept, the PSP's included */
        movb    $4, %cl
        shrw    %cl, %dx
        movw    $0x3100, %ax            /* terminate and stay resident */
        int     $0x21
