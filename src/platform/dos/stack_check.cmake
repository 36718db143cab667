# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The build's step after each DOS image's link (CMakeLists.txt): the stack
# check of stack_depth.awk on the image's ELF twin (IMAGE.elf) and the
# compiler's frames (the .su files under the folders FRAMES, those of the
# libraries the image is made of), with its STACK and PASSES; then the
# image's size. Fails where the check does.
# Usage: cmake -DIMAGE= -DSTACK= -DPASSES= -DFRAMES= -DAWK= -P stack_check.cmake
set(su)
foreach(folder IN LISTS FRAMES)
  file(GLOB_RECURSE found ${folder}/*.su)
  list(APPEND su ${found})
endforeach()
math(EXPR stack_bytes "${STACK}")
get_filename_component(name ${IMAGE} NAME)
execute_process(COMMAND objdump -d --no-show-raw-insn ${IMAGE}.elf
                COMMAND awk -v stack=${stack_bytes} -v passes=${PASSES} -v image=${name}
                        -f ${AWK} ${su} -
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${name}: the stack check failed")
endif()
file(SIZE ${IMAGE} bytes)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${IMAGE}: ${bytes} bytes")
