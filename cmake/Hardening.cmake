# SPDX-License-Identifier: MIT
# Hardening flags for what velk ships, as distributions build their packages:
# stack protector, fortified libc calls, a position-independent executable and
# a read-only relocation table bound at start-up.
#
#   include(cmake/Hardening.cmake)
#   velk_harden(velkcore velk)   # the library and every installed program
#
# The sanitizer build goes without them (the sanitizers bring their own
# checks, and fortified calls hide accesses from them).  _FORTIFY_SOURCE is
# set only for optimised configurations: glibc needs optimisation for it and
# warns without, which -Werror would turn into a failure.  Test programs are
# left alone: they are not shipped.

option(VELK_HARDEN "Build the library and programs with the hardening flags of distribution packages" ON)

if(VELK_HARDEN AND NOT VELK_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported()
endif()

function(velk_harden)
  if(NOT VELK_HARDEN OR VELK_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fstack-protector-strong
      "$<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
    endif()
  endforeach()
endfunction()
