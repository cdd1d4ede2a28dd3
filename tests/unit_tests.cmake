# SPDX-License-Identifier: MIT
# Unit tests: one binary from the *_test.cpp files that sit beside the code they test.
# Included by the top-level CMakeLists.txt after enable_testing().

find_package(GTest REQUIRED)
include(GoogleTest)

get_filename_component(VELK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB VELK_UNIT_TEST_SOURCES CONFIGURE_DEPENDS "${VELK_SOURCE_ROOT}/src/*/*_test.cpp")
# velk-lsp is built only with jsoncpp; its tests come with it.
if(NOT TARGET velklsp)
  list(FILTER VELK_UNIT_TEST_SOURCES EXCLUDE REGEX "/src/lsp/")
endif()

add_executable(velk_unit_tests ${VELK_UNIT_TEST_SOURCES})
target_link_libraries(velk_unit_tests PRIVATE velkcore GTest::gtest_main)
# Tests that read files of the tree (the Vim syntax file, the fuzz dictionary) find them here.
target_compile_definitions(velk_unit_tests PRIVATE VELK_SOURCE_DIR="${VELK_SOURCE_ROOT}")
# The companion programs' libraries, for the unit tests beside their code.
foreach(front_end IN ITEMS velkmodel velklint velkapply velkmatrix velklsp)
  if(TARGET ${front_end})
    target_link_libraries(velk_unit_tests PRIVATE ${front_end})
  endif()
endforeach()

gtest_discover_tests(velk_unit_tests DISCOVERY_TIMEOUT 60)
