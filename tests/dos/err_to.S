// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* ERRTO.COM, a launcher for the DOS tests where RUNCAP.COM cannot run (it is
 * built on the machine under test): ERRTO FILE PROGRAM REST runs PROGRAM with
 * the command tail REST (from the blank that ends PROGRAM) and its handle 2
 * pointed at FILE, through DOS EXEC, and ends with PROGRAM's exit code, for
 * ERRORLEVEL to read; 255 when FILE or PROGRAM cannot be had. A plain
 * real-mode program. */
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
        jc      fail

        movw    $0x81, %si              /* the command tail */
        movw    $file_name, %di
        call    copy_word
        movw    $program_name, %di
        call    copy_word
        movw    $tail + 1, %di          /* the rest, up to the CR, is the tail */
        xorw    %cx, %cx
1:      lodsb
        cmpb    $'\r', %al
        je      2f
        stosb
        incw    %cx
        jmp     1b
2:      movb    $'\r', (%di)
        movb    %cl, tail

        movb    $0x3c, %ah              /* create FILE */
        xorw    %cx, %cx
        movw    $file_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movb    $0x46, %ah              /* force duplicate: handle 2 = FILE */
        movw    $2, %cx
        int     $0x21
        jc      fail
        movb    $0x3e, %ah              /* FILE's own handle is not needed */
        int     $0x21

        movw    %cs, %ax
        movw    %ax, exec_block + 4
        movw    %ax, exec_block + 8
        movw    %ax, exec_block + 12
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
        jc      fail
        movb    $0x4d, %ah              /* the program's exit code in AL */
        int     $0x21
        movb    $0x4c, %ah
        int     $0x21
fail:   movw    $0x4cff, %ax
        int     $0x21

/* Copies the word at SI (after blanks) to DI, ended by a 0; SI stops at the
 * blank or CR after it. */
copy_word:
1:      cmpb    $' ', (%si)
        jne     2f
        incw    %si
        jmp     1b
2:      movb    (%si), %al
        cmpb    $' ', %al
        je      3f
        cmpb    $'\r', %al
        je      3f
        movsb
        jmp     2b
3:      movb    $0, (%di)
        ret

exec_block:
        .word   0                       /* the environment: a copy of ours */
        .word   tail, 0
        .word   0x5c, 0                 /* the FCBs of our PSP */
        .word   0x6c, 0
saved_sp:
        .word   0
file_name:
        .skip   128
program_name:
        .skip   128
tail:
        .skip   130
        .balign 2
        .skip   512
stack_top:
image_end:
