# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The toolchain of the DOS machine (src/platform/dos): clang for a
# freestanding i386, no C or C++ library but the machine's own runtime, and
# GNU ld with the image's linker script (the link rule is the machine's
# CMakeLists.txt's). The compiler is CMAKE_CXX_COMPILER where given, else
# CLANGXX, else clang++ on the PATH.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
if(NOT CMAKE_CXX_COMPILER)
  if(DEFINED ENV{CLANGXX})
    set(CMAKE_CXX_COMPILER $ENV{CLANGXX})
  else()
    set(CMAKE_CXX_COMPILER clang++)
  endif()
endif()
set(CMAKE_ASM_COMPILER ${CMAKE_CXX_COMPILER})
set(CMAKE_CXX_COMPILER_TARGET i386-unknown-none)
set(CMAKE_ASM_COMPILER_TARGET i386-unknown-none)
# Nothing can be linked before the runtime is: the compiler checks compile
# only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
