# Install rules and Debian packaging for velk.
#
# include(cmake/Install.cmake) from the top-level CMakeLists.txt, after the
# `velk` executable target exists.  Every destination is relative to the
# install prefix, so DESTDIR staging and CPack both work:
#
#   DESTDIR=/tmp/stage cmake --install build --prefix /usr
#   (cd build && cpack -G DEB)

if(NOT TARGET velk)
  message(FATAL_ERROR "cmake/Install.cmake: include it after add_executable(velk ...)")
endif()

include(GNUInstallDirs)

get_filename_component(_velk_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

install(TARGETS velk RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${_velk_root}/doc/velk.1"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_velk_root}/doc/velk.5"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")

if(EXISTS "${_velk_root}/README.md")
  install(FILES "${_velk_root}/README.md"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
if(IS_DIRECTORY "${_velk_root}/examples")
  install(DIRECTORY "${_velk_root}/examples/"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
endif()

install(FILES "${_velk_root}/contrib/bash-completion/velk"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

foreach(_velk_vimdir IN ITEMS syntax ftdetect compiler)
  install(FILES "${_velk_root}/contrib/vim/${_velk_vimdir}/velk.vim"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/vim/vimfiles/${_velk_vimdir}")
endforeach()
unset(_velk_vimdir)

# --- Debian package -------------------------------------------------------

# dpkg-shlibdeps computes the library dependencies, but only where it works:
# try it once on a system binary, the way CPack runs it.
set(_velk_shlibdeps_works OFF)
find_program(VELK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELK_DPKG_SHLIBDEPS AND EXISTS /bin/sh)
  set(_velk_probe "${CMAKE_CURRENT_BINARY_DIR}/velk-shlibdeps-probe")
  file(MAKE_DIRECTORY "${_velk_probe}/debian")
  file(WRITE "${_velk_probe}/debian/control" "")
  execute_process(
    COMMAND "${VELK_DPKG_SHLIBDEPS}" -O /bin/sh
    WORKING_DIRECTORY "${_velk_probe}"
    RESULT_VARIABLE _velk_probe_result
    OUTPUT_QUIET ERROR_QUIET)
  if(_velk_probe_result EQUAL 0)
    set(_velk_shlibdeps_works ON)
  endif()
  file(REMOVE_RECURSE "${_velk_probe}")
  unset(_velk_probe)
  unset(_velk_probe_result)
endif()
option(VELK_DEB_SHLIBDEPS "Let dpkg-shlibdeps compute the package dependencies"
  ${_velk_shlibdeps_works})
unset(_velk_shlibdeps_works)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velk")
set(CPACK_PACKAGE_VERSION_MAJOR 1)
set(CPACK_PACKAGE_VERSION_MINOR 2)
set(CPACK_PACKAGE_VERSION_PATCH 41)
set(CPACK_PACKAGE_VERSION "1.2.41")
set(CPACK_PACKAGE_VENDOR "velk developers")
set(CPACK_PACKAGE_CONTACT "velk developers <velk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "configuration file generator driven by switches")
set(CPACK_PACKAGE_DESCRIPTION [=[
velk reads one script and writes the configuration and start-up files of
one machine set-up.  Text lines carry a postfix expression over named
switches and configurations chosen on the command line; directives declare
files, include further scripts, define macros, expand environment variables
and run commands.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "velk developers <velk@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(VELK_DEB_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
