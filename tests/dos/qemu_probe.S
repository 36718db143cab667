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
 * PROBE T PROGRAM REST
 *               sets the tick count two ticks (110 ms) before the end of the
 *               day, runs PROGRAM with the command tail REST through DOS EXEC
 *               (which reads DOS's clock), and prints the midnight flag as
 *               PROGRAM left it and its exit code, on one line after what
 *               PROGRAM printed: the BIOS's timer handler sets the flag while
 *               PROGRAM runs, and nothing calls DOS's clock between PROGRAM's
 *               end and the flag read, so the flag is what PROGRAM left for
 *               DOS's next date or time call.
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
#define TICKS_PER_DAY 0x1800b0

        .code16
        .text
        .globl _start
_start:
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
        cmpb    $'T', %al
        je      before_midnight
        cmpb    $'X', %al
        je      machine_end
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

before_midnight:
        movw    $program_name, %di      /* PROGRAM, then the rest as its tail */
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      cmpb    $' ', %al
        je      3f
        cmpb    $'\r', %al
        je      3f
        stosb
        lodsb
        jmp     2b
3:      movb    $0, (%di)
        decw    %si
        movw    $tail + 1, %di
        xorw    %cx, %cx
4:      lodsb
        cmpb    $'\r', %al
        je      5f
        stosb
        incw    %cx
        jmp     4b
5:      movb    $'\r', (%di)
        movb    %cl, tail
        movw    %cs, %ax
        movw    %ax, exec_block + 4
        movw    %ax, exec_block + 8
        movw    %ax, exec_block + 12

        movw    $BIOS_DATA, %ax
        movw    %ax, %es
        cli
        movl    $TICKS_PER_DAY - 2, %es:TICKS
        sti
        pushw   %cs
        popw    %es
        movw    %sp, saved_sp
        movw    $0x4b00, %ax            /* load and execute */
        movw    $program_name, %dx
        movw    $exec_block, %bx
        int     $0x21
        cli                             /* DOS 2 left SS:SP its own */
        movw    %cs, %dx
        movw    %dx, %ss
        movw    %cs:saved_sp, %sp
        sti
        movw    %dx, %ds
        movw    %dx, %es
        jc      not_run
        movw    $BIOS_DATA, %ax
        movw    %ax, %es
        movzbl  %es:MIDNIGHT_FLAG, %eax
        pushw   %cs
        popw    %es
        call    print_number
        movb    $0x4d, %ah              /* PROGRAM's exit code in AL */
        int     $0x21
        movzbl  %al, %eax
        call    print_number
        jmp     line
not_run:
        movw    $0x4cff, %ax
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
line:   movw    $line_end, %dx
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
exec_block:
        .word   0                       /* the environment: a copy of ours */
        .word   tail, 0
        .word   0x5c, 0                 /* the FCBs of our PSP */
        .word   0x6c, 0
saved_sp:
        .word   0
program_name:
        .skip   128
tail:
        .skip   130
        .balign 2
        .skip   512
stack_top:
image_end:
