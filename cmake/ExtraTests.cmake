# SPDX-License-Identifier: MIT
# The tests of the manual pages, the shell completions, the package and the
# examples: shell scripts that print "SKIP: ..." where a tool they need is
# missing.  Included by the top-level CMakeLists.txt when BUILD_TESTING is on.

# BASH_PROGRAM is found by the top-level CMakeLists.txt.
if(NOT BASH_PROGRAM)
  return()
endif()

set(_velk_src ${CMAKE_CURRENT_SOURCE_DIR})
# Includes run only downward, by the layers CONTRIBUTING.md lists.
add_test(NAME structure/layers COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/check_layers.sh ${_velk_src})
# Every module of the core that keeps state has a row in the reset list (src/driver/run_state.cpp).
add_test(NAME structure/resets COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/check_resets.sh ${_velk_src})
add_test(NAME doc/man_pages COMMAND ${BASH_PROGRAM} ${_velk_src}/doc/check_man.sh)
# The programs the project builds, for the checks below that go over each of them.
set(_velk_program_names velk velk-lint velk-apply velk-matrix velk-lsp)
# Every program is built at the top of the build directory, beside velk, where the README and
# velk-apply(1) say it is.
set(_velk_programs)
foreach(_velk_prog IN LISTS _velk_program_names)
  if(TARGET ${_velk_prog})
    list(APPEND _velk_programs ${_velk_prog}=$<TARGET_FILE:${_velk_prog}>)
  endif()
endforeach()
add_test(NAME build/programs_beside_velk
         COMMAND ${BASH_PROGRAM} -c [=[
           build=$1; shift; status=0
           for p; do
             if [ "${p#*=}" = "$build/${p%%=*}" ] && [ -x "$build/${p%%=*}" ]; then echo "ok: $build/${p%%=*}"
             else echo "FAIL: ${p%%=*} is built as ${p#*=}, not $build/${p%%=*}"; status=1; fi
           done
           exit $status]=] programs_beside_velk ${CMAKE_BINARY_DIR} ${_velk_programs})
unset(_velk_programs)
unset(_velk_prog)
# The footer of every page, in doc/ and as generated for installation: project()'s version, one date.
add_test(NAME doc/footers
         COMMAND ${BASH_PROGRAM} ${_velk_src}/doc/check_footers.sh ${PROJECT_VERSION} ${VELK_DATE}
                 ${CMAKE_BINARY_DIR}/doc)
# Every message in src/ must be explained in the DIAGNOSTICS of the pages.
add_test(NAME doc/diagnostics COMMAND ${BASH_PROGRAM} ${_velk_src}/doc/check_diagnostics.sh)
# Each program's completion in each shell, by one script per shell that holds every program's
# cases; a program built here is given too, so that its --help and its completion agree.
foreach(_velk_prog IN LISTS _velk_program_names)
  set(_velk_binary)
  if(TARGET ${_velk_prog} AND NOT _velk_prog STREQUAL "velk")
    set(_velk_binary $<TARGET_FILE:${_velk_prog}>)
  endif()
  foreach(_velk_shell IN ITEMS bash-completion zsh fish)
    string(REPLACE "-completion" "" _velk_name ${_velk_shell})
    add_test(NAME contrib/${_velk_name}_completion/${_velk_prog}
             COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/${_velk_shell}/test_completion.sh ${_velk_prog}
                     ${_velk_binary})
    set_tests_properties(contrib/${_velk_name}_completion/${_velk_prog}
                         PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: ")
  endforeach()
endforeach()
unset(_velk_binary)
unset(_velk_shell)
unset(_velk_name)
add_test(NAME contrib/vim_ftdetect
         COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/vim/test_ftdetect.sh)
add_test(NAME contrib/vim_compiler
         COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/vim/test_compiler.sh)
# velk-lsp in real editors, and the editor set-ups of contrib/: each skips where its editor,
# node_modules or velk-lsp is missing.
set(_velk_lsp)
if(TARGET velk-lsp)
  set(_velk_lsp $<TARGET_FILE:velk-lsp>)
endif()
add_test(NAME lsp/neovim COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/lsp_neovim.sh ${_velk_lsp})
add_test(NAME lsp/emacs COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/lsp_emacs.sh ${_velk_lsp})
add_test(NAME lsp/man_page
         COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/lsp_man_page.sh ${_velk_src}/doc/velk-lsp.1 ${_velk_lsp})
add_test(NAME contrib/vscode_package
         COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/vscode/test_package.sh ${PROJECT_VERSION})
add_test(NAME contrib/vim_lsp COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/vim-lsp/test_vim_lsp.sh)
add_test(NAME contrib/helix COMMAND ${BASH_PROGRAM} ${_velk_src}/contrib/helix/test_languages.sh)
# The drivers bound their own waits and run time; this is the last resort.
set_tests_properties(lsp/neovim lsp/emacs lsp/man_page contrib/vscode_package contrib/vim_lsp contrib/helix
                     PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: " TIMEOUT 180)
unset(_velk_lsp)
add_test(NAME packaging/install
         COMMAND ${BASH_PROGRAM} ${_velk_src}/packaging/check_install.sh ${CMAKE_BINARY_DIR})
# Builds the .deb in the build directory and checks its contents and lintian's
# verdict; installs it on the host only when VELK_TEST_DPKG=1 is set.
add_test(NAME packaging/deb
         COMMAND ${BASH_PROGRAM} ${_velk_src}/packaging/check_install.sh --deb ${CMAKE_BINARY_DIR})
# lintian on a .deb built in a temporary directory, where lintian is installed.
add_test(NAME packaging/lintian
         COMMAND ${BASH_PROGRAM} ${_velk_src}/packaging/check_lintian.sh ${CMAKE_BINARY_DIR})
# Expected files always; nginx -t, sshd -t, systemd-analyze verify where installed.
add_test(NAME examples/check
         COMMAND ${BASH_PROGRAM} ${_velk_src}/tests/examples_check.sh $<TARGET_FILE:velk>)
# cpack and the staged install write into the build directory.
set_tests_properties(packaging/install packaging/deb packaging/lintian PROPERTIES RUN_SERIAL TRUE)
set_tests_properties(doc/man_pages doc/diagnostics contrib/vim_ftdetect contrib/vim_compiler packaging/install
                     packaging/deb packaging/lintian
                     PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: ")
unset(_velk_program_names)
unset(_velk_src)
