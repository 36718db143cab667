/* SPDX-FileCopyrightText: 2026 The onebit developers */
/* SPDX-License-Identifier: MIT */
/* The flat image DOS loads at PSP:0100h: the real-mode start-up first, then
 * code and data; the real-mode stack and buffers behind them, all within the
 * first 64 KiB; then the zeroed data and the protected-mode stack, whose end
 * is the memory the program keeps. __stack_size may be set on the command
 * line (--defsym); nothing checks the stack at run time, so the build checks
 * every image's deepest chain of calls against it (stack_depth.awk). */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { *(.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .lowbss (NOLOAD) : ALIGN(16) { *(.lowbss) }
  ASSERT(. <= 0x10000, "the real-mode part of the image must lie within 64 KiB")
  .bss (NOLOAD) : ALIGN(16) { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  __stack_bottom = ALIGN(16);
  __stack_top = __stack_bottom + (DEFINED(__stack_size) ? __stack_size : 0x20000);
  __image_paragraphs = (__stack_top + 15) / 16;
  ASSERT(__image_paragraphs <= 0xA000, "the image and its stack do not fit below 640 KiB")
  .init_array : { __init_start = .; *(.init_array .init_array.* .ctors .ctors.*) __init_end = .; }
  ASSERT(__init_end == __init_start, "static constructors are not run")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
