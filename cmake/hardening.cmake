# The distribution's hardening flags for every program and library, as dpkg-buildflags gives
# them with every hardening feature asked for (DEB_BUILD_MAINT_OPTIONS=hardening=+all): stack
# protector, format checks, fortified functions, RELRO and immediate binding. Only the
# hardening flags are taken: the optimisation and debug flags stay the build type's, and the
# path map stays out. _FORTIFY_SOURCE needs optimisation, and the sanitizer and fuzz builds
# check memory themselves: those builds get everything but it. Without dpkg-buildflags (not a
# Debian system) nothing is added. KEST_HARDENING=OFF leaves the flags out.
option(KEST_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
find_program(KEST_DPKG_BUILDFLAGS dpkg-buildflags)

# The hardening words of dpkg-buildflags' `kind` (CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS) in `out`.
function(kest_hardening_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${KEST_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    set(flags "")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-f(file|debug|macro)-prefix-map=")
  if(KEST_SANITIZE OR KEST_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# KEST_FORTIFIED: the build carries every hardening flag, _FORTIFY_SOURCE included (the package
# tests check its binaries then).
set(KEST_FORTIFIED OFF)
if(KEST_HARDENING AND KEST_DPKG_BUILDFLAGS)
  kest_hardening_flags(CPPFLAGS _kest_cpp)
  if(_kest_cpp MATCHES "-D_FORTIFY_SOURCE")
    set(KEST_FORTIFIED ON)
  endif()
  kest_hardening_flags(CXXFLAGS _kest_cxx)
  kest_hardening_flags(CFLAGS _kest_c)
  kest_hardening_flags(LDFLAGS _kest_ld)
  add_compile_options(${_kest_cpp})
  foreach(flag IN LISTS _kest_cxx)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  foreach(flag IN LISTS _kest_c)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  add_link_options(${_kest_ld})
  message(STATUS "Hardening flags (dpkg-buildflags): ${_kest_cpp} ${_kest_cxx} ${_kest_ld}")
endif()
