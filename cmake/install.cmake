# Install rules of the suite (GNU installation directories): the clients kest, glim and zorp
# in bin/, vant, kestwatch and spoolctl (built in spooler/) in sbin/, the spooler library
# libpmspl.so (spooler/) in the suite's private library folder (where module loading looks
# beside the programs), the manual
# pages, the documentation, the systemd units, the sample profile kest.ini and the spool
# directory; and the Debian package built from them (CPack, DEB generator).
include(GNUInstallDirs)

# The private library folder, and the same folder as the programs see it: module loading
# searches <program folder>/${KEST_LIBDIR_FROM_PROGRAMS} after its own folder and ../lib.
set(KEST_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/kest")
file(RELATIVE_PATH KEST_LIBDIR_FROM_PROGRAMS "/${CMAKE_INSTALL_SBINDIR}" "/${KEST_PRIVATE_LIBDIR}")
file(RELATIVE_PATH _kest_libdir_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${KEST_PRIVATE_LIBDIR}")
if(NOT _kest_libdir_from_bin STREQUAL KEST_LIBDIR_FROM_PROGRAMS)
  message(WARNING "bin/ and sbin/ lie at different depths: the clients will not find libpmspl.so")
endif()
target_compile_definitions(platform_module PRIVATE KEST_PRIVATE_LIBDIR="${KEST_LIBDIR_FROM_PROGRAMS}")
# vant finds the status page's program (vant-status) beside itself, else in the private folder.
target_compile_definitions(server_core PRIVATE KEST_PRIVATE_LIBDIR="${KEST_LIBDIR_FROM_PROGRAMS}")

install(TARGETS kest glim zorp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The clients connect from a reserved port (721-731) whoever runs them: they are the only
# programs that carry cap_net_bind_service (vant and kestwatch get it from their units). An
# install by root sets it where setcap is found; the package sets it in its postinst.
set(KEST_CAPABILITY_CLIENTS kest glim zorp)
install(CODE "set(KEST_CAPABILITY_CLIENTS \"${KEST_CAPABILITY_CLIENTS}\")\nset(KEST_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  execute_process(COMMAND id -u OUTPUT_VARIABLE kest_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(kest_setcap setcap PATHS /usr/sbin /sbin)
  foreach(client IN LISTS KEST_CAPABILITY_CLIENTS)
    set(program "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KEST_BINDIR}/${client}")
    set(result "not root")
    if(kest_uid STREQUAL "0" AND kest_setcap)
      execute_process(COMMAND ${kest_setcap} cap_net_bind_service=+ep ${program} RESULT_VARIABLE result
                      OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT result STREQUAL "0")
      message(STATUS "No cap_net_bind_service on ${program} (${result}): it binds the reserved ports only as root")
    endif()
  endforeach()
]])
install(TARGETS vant kestwatch spoolctl RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS pmspl LIBRARY DESTINATION ${KEST_PRIVATE_LIBDIR})
install(TARGETS vant-status RUNTIME DESTINATION ${KEST_PRIVATE_LIBDIR})

# Manual pages, compressed as Debian keeps them.
set(KEST_MANPAGES kest.1 glim.1 zorp.1 kest.ini.5 vant.8 kestwatch.8 spoolctl.8)
find_program(KEST_GZIP gzip REQUIRED)
set(_kest_compressed "")
foreach(page IN LISTS KEST_MANPAGES)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" gzip ${KEST_GZIP} ${source} ${compressed}
    DEPENDS ${source} VERBATIM)
  list(APPEND _kest_compressed ${compressed})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(kest_manpages ALL DEPENDS ${_kest_compressed})

# The maintainer named by the package and its changelog.
set(KEST_MAINTAINER "kest developers <kest@example.org>" CACHE STRING
  "Maintainer of the Debian package: name and mail address")

# The documentation: the README, the sample profile, the licence in Debian's copyright form and
# the changelog, compressed as Debian keeps it.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" gzip ${KEST_GZIP} ${CMAKE_BINARY_DIR}/packaging/changelog
          ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(kest_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/kest.ini.sample
  ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The system's own folders are chosen at install time, from the prefix of that moment (so
# `cmake --install --prefix /usr` and the package agree): /etc and /var under /usr, else the
# prefix's etc/ and var/. The units name the installed programs, so they are written then too.
install(CODE "
  set(KEST_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(KEST_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  set(KEST_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/")
    set(kest_etc "/etc")
    set(kest_var "/var")
  else()
    set(kest_etc "${CMAKE_INSTALL_PREFIX}/etc")
    set(kest_var "${CMAKE_INSTALL_PREFIX}/var")
  endif()
  string(REGEX REPLACE "/$" "" kest_lib "${CMAKE_INSTALL_PREFIX}")
  set(kest_units "${kest_lib}/lib/systemd/system")
  set(kest_tmpfiles "${kest_lib}/lib/tmpfiles.d")
  set(KEST_TMPFILES_CONF "${kest_tmpfiles}/kest.conf")
  set(KEST_SPOOL_DIR "${kest_var}/spool/kest")
  set(KEST_ETC_DIR "${kest_etc}")
  set(KEST_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}/${KEST_SBINDIR}")
  string(REPLACE "//" "/" KEST_PROGRAM_DIR "${KEST_PROGRAM_DIR}")

  # The spool directory holds print output and received jobs: its owner's and group's only.
  message(STATUS "Installing: $ENV{DESTDIR}${KEST_SPOOL_DIR}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${KEST_SPOOL_DIR}")
  file(CHMOD "$ENV{DESTDIR}${KEST_SPOOL_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE)

  # The job numbers every client of the host takes in turn (kest.ini, [CLIENT] JobNumbers=): a
  # folder of root's with one file every user writes. A package's postinst makes the file; an
  # install straight onto this machine makes it here.
  message(STATUS "Installing: $ENV{DESTDIR}${kest_var}/lib/kest")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${kest_var}/lib/kest")
  if("$ENV{DESTDIR}" STREQUAL "" AND NOT EXISTS "${kest_var}/lib/kest/jobnumber")
    file(TOUCH "${kest_var}/lib/kest/jobnumber")
    file(CHMOD "${kest_var}/lib/kest/jobnumber" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE
         WORLD_READ WORLD_WRITE)
  endif()

  # An administrator's own profile is kept: the sample then lands beside it.
  set(sample "${KEST_SOURCE_DIR}/packaging/kest.ini.sample")
  set(profile "$ENV{DESTDIR}${kest_etc}/kest.ini")
  set(profile_name kest.ini)
  if(EXISTS "${profile}")
    file(SHA256 "${profile}" installed)
    file(SHA256 "${sample}" shipped)
    if(NOT installed STREQUAL shipped)
      set(profile_name kest.ini.sample)
    endif()
  endif()
  file(INSTALL DESTINATION "${kest_etc}" TYPE FILE RENAME ${profile_name} FILES "${sample}")

  # The settings of kestwatch@.service; an administrator's own are kept.
  if(NOT EXISTS "$ENV{DESTDIR}${kest_etc}/default/kestwatch")
    file(INSTALL DESTINATION "${kest_etc}/default" TYPE FILE RENAME kestwatch
         FILES "${KEST_SOURCE_DIR}/packaging/kestwatch.default")
  endif()

  foreach(unit vant.socket vant.service vant@.service vant-status.service vant-retry.service vant-retry.timer kestwatch@.service)
    configure_file("${KEST_SOURCE_DIR}/systemd/${unit}.in" "${KEST_BINARY_DIR}/systemd/${unit}" @ONLY)
    file(INSTALL DESTINATION "${kest_units}" TYPE FILE FILES "${KEST_BINARY_DIR}/systemd/${unit}")
  endforeach()
  # The owner and modes of the spool tree, put right by systemd-tmpfiles.
  configure_file("${KEST_SOURCE_DIR}/systemd/kest.tmpfiles.in" "${KEST_BINARY_DIR}/systemd/kest.conf" @ONLY)
  file(INSTALL DESTINATION "${kest_tmpfiles}" TYPE FILE FILES "${KEST_BINARY_DIR}/systemd/kest.conf")
]])

# The Debian package: always laid out under /usr, its maintainer scripts written for that.
set(KEST_PACKAGE_PREFIX /usr)
set(KEST_SPOOL_DIR /var/spool/kest)
set(KEST_TMPFILES_CONF ${KEST_PACKAGE_PREFIX}/lib/tmpfiles.d/kest.conf)
# Only the clients carry the capability (see KEST_CAPABILITY_CLIENTS).
set(KEST_CAPABILITY_PROGRAMS "")
foreach(client IN LISTS KEST_CAPABILITY_CLIENTS)
  string(APPEND KEST_CAPABILITY_PROGRAMS " ${KEST_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/${client}")
endforeach()
string(STRIP "${KEST_CAPABILITY_PROGRAMS}" KEST_CAPABILITY_PROGRAMS)
set(KEST_UNITS "vant.socket vant.service vant@.service vant-status.service vant-retry.service vant-retry.timer kestwatch@.service")
set(_kest_control "")
foreach(script postinst prerm postrm conffiles)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY)
  list(APPEND _kest_control ${CMAKE_BINARY_DIR}/packaging/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "printing over TCP/IP with the Line Printer Daemon protocol")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The suite sends print jobs (kest), shows and changes remote queues (glim,\nzorp), serves print jobs onto local devices and spooler queues (vant, as a\nsystemd socket unit or stand-alone) and forwards what local programs print\nto a port (kestwatch).")
set(CPACK_PACKAGE_CONTACT "${KEST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcups2: vant loads it when a queue leads to CUPS (not linked, so shlibdeps does not see it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin, libcups2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_kest_control})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/staged-modes.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX ${KEST_PACKAGE_PREFIX})
set(CPACK_INSTALL_PREFIX ${KEST_PACKAGE_PREFIX})
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The tests of all this (tests/install) use the variables above.
if(KEST_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
