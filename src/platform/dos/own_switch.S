// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
/* The program's own switch between real mode and 32-bit protected mode,
 * without paging: CR0.PE set to go in, cleared to come out. Only switches:
 * the way out ends at real_mode_call.S's in_real_mode, the way in at
 * own_switch_entry (protected_start the first time, then real_mode_call.S's
 * back_in_protected_mode). Both come with the interrupts off and the NMI
 * masked. Under a VCPI server the memory manager's entry switches instead
 * (vcpi.S).
 */
#include "assembly.h"
#include "protected_mode.h"

        .text
        .code16
/* From real mode, DS the image's: the GDT (a program run by EXEC may have
 * loaded its own), CR0.PE, and the far jump that loads CS. */
        .globl enter_protected_mode
function enter_protected_mode
        lgdtl   gdtr
        movl    %cr0, %eax
        orb     $CR0_PE, %al
        movl    %eax, %cr0
        ljmpl   *own_switch_entry
end_function enter_protected_mode

/* From 32-bit protected mode, jumped to through CODE16: real mode's 64 KiB
 * limits in every segment register, the real-mode interrupt table, CR0.PE
 * cleared, and the far jump that loads the PSP's segment into CS. */
        .globl leave_protected_mode
function leave_protected_mode
        load_data_segments $DATA16
        lidt    real_mode_idtr
        movl    %cr0, %eax
        andb    $~CR0_PE, %al
        movl    %eax, %cr0
        .byte   0xea                    /* jmp far real_mode_segment:in_real_mode */
        .word   in_real_mode
        .globl real_mode_segment
real_mode_segment:                      /* the PSP's, set by _start */
        .word   0
end_function leave_protected_mode

        .data
        .balign 4
        .globl own_switch_entry
own_switch_entry:                       /* offset, then selector */
        .long   protected_start
        .word   CODE32
