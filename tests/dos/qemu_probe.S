// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* PROBE.COM, the QEMU tests' probe of the DOS's clock: a plain real-mode
 * program, so that it reads the DOS as it is, whatever the machine under the
 * player does. By the first letter of its command tail:
 *
 * PROBE M TEXT  writes TEXT and a line feed to port E9h (QEMU's debug
 *               console), so that the trace of the port writes is split by
 *               run: every write after it belongs to the run TEXT names.
 * PROBE C       prints one line of decimal numbers: the midnight flag at
 *               0040:0070 and the tick count at 0040:006C, read from memory
 *               first (INT 1Ah AH=00h would take the flag), then DOS's date
 *               (year, month, day: INT 21h AH=2Ah, which takes the flag and
 *               moves the date on for it) and DOS's time (hours, minutes,
 *               seconds).
 * PROBE H       stays resident as a hook of INT 1Ah: a tick count read (AH=00h)
 *               made with interrupts off, as a playback window's read at its
 *               opening is, finds the midnight flag set, as if midnight had
 *               passed just before it; every other call goes to the handler
 *               that was there before. Such a flag is the program's to leave
 *               for DOS, which moves its date on one day for it.
 * PROBE P       puts counter 0 (the system's clock) in mode 2 with a count of
 *               120, a period of 100.6 us, so that IRQ 0's line in QEMU's log
 *               times short spans; the BIOS's tick count then runs 546 times
 *               too fast.
 * PROBE R       gives counter 0 back its count of 65536 (mode 2, SeaBIOS's).
 * PROBE X       ends QEMU: 10h to port F4h (isa-debug-exit), so that QEMU
 *               exits with status 21h, which says the batch came to its end.
 */
#define BIOS_DATA 0x40
#define TICKS 0x6c
#define MIDNIGHT_FLAG 0x70
#define DEBUG_CONSOLE 0xe9
#define DEBUG_EXIT 0xf4
#define BATCH_DONE 0x10

        .code16
        .text
        .globl _start
_start:
        jmp     main

previous_time_services:
        .long   0

time_services:
        testb   %ah, %ah
        jnz     1f
        pushw   %bp
        movw    %sp, %bp
        testw   $0x200, 6(%bp)          /* the caller's interrupt flag */
        popw    %bp
        jnz     1f
        pushw   %ds
        pushw   $BIOS_DATA
        popw    %ds
        movb    $1, MIDNIGHT_FLAG
        popw    %ds
1:      ljmpw   *%cs:previous_time_services
resident_end:

main:
        cld
        movw    $stack_top, %sp
        movb    $0x4a, %ah              /* keep the image and its stack */
        movw    $image_end + 15, %bx
        shrw    $4, %bx
        int     $0x21
        movw    $0x81, %si              /* the first letter after blanks */
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'M', %al
        je      mark
        cmpb    $'C', %al
        je      clock
        cmpb    $'X', %al
        je      machine_end
        cmpb    $'H', %al
        je      hook
        movw    $120, %bx
        cmpb    $'P', %al
        je      counter0
        xorw    %bx, %bx
        cmpb    $'R', %al
        je      counter0
        movw    $0x4c01, %ax            /* anything else: exit code 1 */
        int     $0x21

mark:
1:      lodsb                           /* the blanks after M */
        cmpb    $' ', %al
        je      1b
2:      cmpb    $'\r', %al
        je      3f
        outb    %al, $DEBUG_CONSOLE
        lodsb
        jmp     2b
3:      movb    $'\n', %al
        outb    %al, $DEBUG_CONSOLE
        jmp     done

hook:
        movw    $0x351a, %ax            /* the INT 1Ah handler in ES:BX */
        int     $0x21
        movw    %bx, previous_time_services
        movw    %es, previous_time_services + 2
        movw    $0x251a, %ax
        movw    $time_services, %dx
        int     $0x21
        movw    $resident_end + 15, %dx /* paragraphs kept, the PSP's included */
        shrw    $4, %dx
        movw    $0x3100, %ax            /* terminate and stay resident */
        int     $0x21

counter0:
        cli
        movb    $0x34, %al              /* counter 0, low then high byte, mode 2 */
        outb    %al, $0x43
        movb    %bl, %al
        outb    %al, $0x40
        movb    %bh, %al
        outb    %al, $0x40
        sti
        jmp     done

machine_end:
        movb    $BATCH_DONE, %al
        outb    %al, $DEBUG_EXIT
        cli
1:      hlt
        jmp     1b

clock:
        movw    $BIOS_DATA, %ax
        movw    %ax, %es
        cli                             /* the flag and the count of one moment */
        movzbl  %es:MIDNIGHT_FLAG, %eax
        movl    %es:TICKS, %ebx
        sti
        pushl   %ebx
        call    print_number
        popl    %eax
        call    print_number
        movb    $0x2a, %ah              /* DOS's date: CX year, DH month, DL day */
        int     $0x21
        pushw   %dx
        movzwl  %cx, %eax
        call    print_number
        popw    %dx
        pushw   %dx
        movzbl  %dh, %eax
        call    print_number
        popw    %dx
        movzbl  %dl, %eax
        call    print_number
        movb    $0x2c, %ah              /* DOS's time: CH hours, CL minutes, DH seconds */
        int     $0x21
        pushw   %dx
        pushw   %cx
        movzbl  %ch, %eax
        call    print_number
        popw    %cx
        movzbl  %cl, %eax
        call    print_number
        popw    %dx
        movzbl  %dh, %eax
        call    print_number
        movw    $line_end, %dx
        movw    $2, %cx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
done:   movw    $0x4c00, %ax
        int     $0x21

/* Writes EAX in decimal and a blank to standard output. */
print_number:
        movw    $digits_end, %di
        movl    $10, %ebx
1:      xorl    %edx, %edx
        divl    %ebx
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        testl   %eax, %eax
        jnz     1b
        movw    %di, %dx
        movw    $digits_end + 1, %cx
        subw    %di, %cx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        ret

digits:
        .skip   10
digits_end:
        .ascii  " "
line_end:
        .ascii  "\r\n"
        .balign 2
        .skip   512
stack_top:
image_end:
