# `cmake --install` under a prefix: the programs, the reference bootloaders, the desktop entry
# and icon, the man pages, bash completion and the udev rule; `cpack` makes the Debian package
# of the same files (scripts/package).
include(GNUInstallDirs)

set(SPARVANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes: relative to the install prefix, or absolute")
option(SPARVANE_MAN "Make the man pages from the programs' --help (needs help2man)" ON)

set(SPARVANE_PROGRAMS sparvane-cli sparvane-sim)
if(TARGET sparvane)
  list(APPEND SPARVANE_PROGRAMS sparvane)
endif()
install(TARGETS ${SPARVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The jobs look for TESTBL/ beside the program, as in the build tree, and else here: found
# from the program's own place, so that the installed tree can move as a whole.
set(SPARVANE_REFERENCE_DIR ${CMAKE_INSTALL_DATADIR}/sparvane/TESTBL)
file(RELATIVE_PATH reference_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${SPARVANE_REFERENCE_DIR})
target_compile_definitions(sparvane_jobs PRIVATE
                           SPARVANE_REFERENCE_FROM_BIN="${reference_from_bin}")
install(FILES ${SPARVANE_TESTBL} DESTINATION ${SPARVANE_REFERENCE_DIR})

if(TARGET sparvane)
  install(FILES share/sparvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES share/sparvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

install(FILES packaging/bash-completion/sparvane-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES packaging/udev/60-sparvane-serial.rules DESTINATION ${SPARVANE_UDEV_RULES_DIR})

# Man pages from the same text as --help. The window answers --help and --version without a
# display; the offscreen platform only guards against a Qt that would want one.
if(SPARVANE_MAN)
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man is missing (scripts/install-deps); -DSPARVANE_MAN=OFF goes without")
  endif()
  set(sparvane-cli_summary "update the firmware of engine-ignition control units")
  set(sparvane-sim_summary "a simulated ignition control unit on a pseudo-terminal")
  set(sparvane_summary "the operator window for firmware updates of ignition control units")
  set(pages)
  foreach(prog ${SPARVANE_PROGRAMS})
    set(page ${PROJECT_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --name=${${prog}_summary} --output=${page} $<TARGET_FILE:${prog}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${prog}
      COMMENT "Man page of ${prog}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(man ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package: its dependencies come from the shared libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sparvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Sparvane developers <sparvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware updates of engine-ignition control units over a serial cable")
set(CPACK_PACKAGE_DESCRIPTION
    "sparvane-cli updates, reads and checks the firmware of engine-ignition control units over a
USB serial adapter; sparvane-sim is a simulated unit for trying it without hardware.
The package brings a udev rule that lets the dialout group use common USB serial
adapters, keeps ModemManager away from them and sets FTDI adapters to 1 ms latency.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
if(TARGET sparvane)
  # Qt loads its platform plugins at run time: no linked library names them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
