# SPDX-License-Identifier: MIT
# Install rules and Debian packaging for velk.
#
# include(cmake/Install.cmake) from the top-level CMakeLists.txt, after the
# `velk` executable target exists.  Every destination is relative to the
# install prefix, so DESTDIR staging and CPack both work:
#
#   DESTDIR=/tmp/stage cmake --install build --prefix /usr
#   (cd build && cpack -G DEB)
#
# The version everywhere (package, changelog, the .TH line of the manual
# pages) is the one of project(); the pages' date is VELK_DATE.

if(NOT TARGET velk)
  message(FATAL_ERROR "cmake/Install.cmake: include it after add_executable(velk ...)")
endif()

include(GNUInstallDirs)

get_filename_component(_velk_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Whoever builds a package for others names themselves here.  The default is
# a well-formed address in the reserved .invalid domain: lintian accepts it
# (it is a real domain name, unlike localhost), and no mail can ever reach a
# stranger by it.
set(VELK_MAINTAINER "velk authors <velk@users.noreply.invalid>" CACHE STRING
  "Maintainer of the Debian package and of its changelog entry, as \"Name <address>\"")

# --- generated documentation ----------------------------------------------

# The manual pages get the project's version and date on their .TH line, and with the
# changelog they are compressed the way Debian wants (gzip -9n: best
# compression, no name or time stamp).  Without gzip they stay plain.
find_program(VELK_GZIP gzip)
string(TIMESTAMP VELK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_velk_doc "${CMAKE_CURRENT_BINARY_DIR}/doc")
configure_file("${_velk_root}/packaging/changelog.in" "${_velk_doc}/changelog" @ONLY)
set(_velk_doc_outputs)
set(_velk_doc_gzip)
# The footer as a file that changes only when the version or the date does, so that the pages
# are generated again then (a custom command does not follow its own command line).
file(WRITE "${_velk_doc}/footer.new" "velk ${PROJECT_VERSION} ${VELK_DATE}\n")
configure_file("${_velk_doc}/footer.new" "${_velk_doc}/footer" COPYONLY)
# The companion programs that this tree builds install beside velk, with their pages and completion.
set(VELK_COMPANIONS)
# A program installs with its page: velk-lsp's page (and its completion) may come after it.
foreach(_velk_prog IN ITEMS velk-lint velk-apply velk-matrix velk-lsp)
  if(TARGET ${_velk_prog} AND EXISTS "${_velk_root}/doc/${_velk_prog}.1")
    list(APPEND VELK_COMPANIONS ${_velk_prog})
  endif()
endforeach()
set(_velk_pages velk.1 velk.5)
foreach(_velk_prog IN LISTS VELK_COMPANIONS)
  list(APPEND _velk_pages ${_velk_prog}.1)
endforeach()
foreach(_velk_page IN LISTS _velk_pages)
  set(_velk_out "${_velk_doc}/${_velk_page}")
  if(VELK_GZIP)
    set(_velk_out "${_velk_out}.gz")
  endif()
  add_custom_command(OUTPUT "${_velk_out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${_velk_root}/doc/${_velk_page}
            -DOUTPUT=${_velk_doc}/${_velk_page} -DVERSION=${PROJECT_VERSION} -DDATE=${VELK_DATE}
            "-DGZIP=${VELK_GZIP}" -P "${_velk_root}/cmake/ManPage.cmake"
    DEPENDS "${_velk_root}/doc/${_velk_page}" "${_velk_root}/cmake/ManPage.cmake" "${_velk_doc}/footer"
    COMMENT "Generating ${_velk_page} for installation" VERBATIM)
  list(APPEND _velk_doc_outputs "${_velk_out}")
endforeach()
set(_velk_changelog "${_velk_doc}/changelog")
if(VELK_GZIP)
  set(_velk_changelog "${_velk_doc}/changelog.gz")
  add_custom_command(OUTPUT "${_velk_changelog}"
    COMMAND "${VELK_GZIP}" -9nkf "${_velk_doc}/changelog"
    DEPENDS "${_velk_doc}/changelog"
    COMMENT "Compressing the changelog" VERBATIM)
endif()
add_custom_target(velk_install_docs ALL DEPENDS ${_velk_doc_outputs} "${_velk_changelog}")

# --- install rules --------------------------------------------------------

install(TARGETS velk ${VELK_COMPANIONS} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

foreach(_velk_page IN LISTS _velk_doc_outputs)
  if(_velk_page MATCHES "\\.5(\\.gz)?$")
    install(FILES "${_velk_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")
  else()
    install(FILES "${_velk_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
endforeach()

# The licence goes where Debian looks for it, in the machine-readable form.
install(FILES "${_velk_root}/packaging/copyright" "${_velk_changelog}"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${_velk_root}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${_velk_root}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

foreach(_velk_prog IN ITEMS velk ${VELK_COMPANIONS})
  if(EXISTS "${_velk_root}/contrib/bash-completion/${_velk_prog}")
    install(FILES "${_velk_root}/contrib/bash-completion/${_velk_prog}"
      DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  endif()
endforeach()
install(FILES "${_velk_root}/contrib/zsh/_velk"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
install(FILES "${_velk_root}/contrib/fish/velk.fish"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
if(TARGET velk-apply)
  install(FILES "${_velk_root}/contrib/zsh/_velk-apply"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
  install(FILES "${_velk_root}/contrib/fish/velk-apply.fish"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
endif()

foreach(_velk_vimdir IN ITEMS syntax ftdetect compiler)
  install(FILES "${_velk_root}/contrib/vim/${_velk_vimdir}/velk.vim"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/vim/vimfiles/${_velk_vimdir}")
endforeach()
if(TARGET velk-lint)
  install(FILES "${_velk_root}/contrib/vim/compiler/velk-lint.vim"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/vim/vimfiles/compiler")
endif()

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
endif()
option(VELK_DEB_SHLIBDEPS "Let dpkg-shlibdeps compute the package dependencies"
  ${_velk_shlibdeps_works})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velk")
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "the velk authors")
set(CPACK_PACKAGE_CONTACT "${VELK_MAINTAINER}")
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELK_MAINTAINER}")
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

foreach(_velk_var IN ITEMS _velk_root _velk_doc _velk_doc_outputs _velk_doc_gzip _velk_page
        _velk_out _velk_changelog _velk_vimdir _velk_shlibdeps_works _velk_probe _velk_probe_result)
  unset(${_velk_var})
endforeach()
