# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# What `make install` and the Debian package put in place: the programs
# (the player on both machines, the wait finder of each, the trace
# converter), their manual pages (compressed, as Debian keeps them;
# onebit-hw's is onebit's), the example sound, GTKWave's save file for
# onebit-vcd's dumps, the copyright, the changelog and the trace's format; and the package itself
# (CPack, `make package`). Included from the top level.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS onebit onebit-calibrate onebit-vcd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET onebit-hw)
  install(TARGETS onebit-hw onebit-hw-calibrate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Each file compressed the way Debian does (no name or time stamp inside).
set(compressed_dir ${PROJECT_BINARY_DIR}/compressed)
set(compressed)
foreach(file man/onebit.1 man/onebit-calibrate.1 man/onebit-hw-calibrate.1 man/onebit-vcd.1
             packaging/changelog docs/trace.md)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${compressed_dir}/${name}.gz
    COMMAND sh -c "gzip -9n <'${PROJECT_SOURCE_DIR}/${file}' >'${compressed_dir}/${name}.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
  list(APPEND compressed ${compressed_dir}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
file(MAKE_DIRECTORY ${compressed_dir})

# Everything installed, and nothing else: what `make install` and `make
# package` build.
add_custom_target(programs)
add_dependencies(programs onebit onebit-calibrate onebit-vcd compressed_docs)
if(TARGET onebit-hw)
  add_dependencies(programs onebit-hw onebit-hw-calibrate)
endif()

set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed_dir}/onebit.1.gz ${compressed_dir}/onebit-calibrate.1.gz
  ${compressed_dir}/onebit-vcd.1.gz DESTINATION ${man1})
if(TARGET onebit-hw)
  file(CREATE_LINK onebit.1.gz ${compressed_dir}/onebit-hw.1.gz SYMBOLIC)
  install(FILES ${compressed_dir}/onebit-hw.1.gz ${compressed_dir}/onebit-hw-calibrate.1.gz
          DESTINATION ${man1})
endif()
install(FILES examples/hello.wav tools/onebit-vcd.gtkw DESTINATION ${CMAKE_INSTALL_DATADIR}/onebit)
install(FILES packaging/copyright ${compressed_dir}/changelog.gz ${compressed_dir}/trace.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME onebit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play WAV files on the PC speaker, one bit at a time")
set(CPACK_PACKAGE_DESCRIPTION "\
onebit plays PCM RIFF-WAVE files on the built-in speaker of a PC: it turns
every sample into single bits with a first-order delta-sigma modulator and
sets the speaker line once per bit, with a busy wait after each.
onebit plays on an emulated PC heard through the sound card (ALSA) or
recorded to a WAV file, and can trace every port access; onebit-hw drives
the real speaker of an x86 PC; onebit-calibrate and onebit-hw-calibrate
find the wait that plays a file at its own sample rate on each; onebit-vcd
turns a trace into a Value Change Dump for waveform viewers.")
set(ONEBIT_MAINTAINER "onebit maintainers <maintainers@onebit.example>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ONEBIT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox, espeak-ng")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
