# vantle_library(NAME SOURCES... [LINKS ...] [PRIVATE_LINKS ...]): one static library per
# folder, headers reached from the repository root ("privileged/files/DirectoryHandle.h").
# LINKS are the libraries its headers need; PRIVATE_LINKS those only its sources use.
function(vantle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# vantle_test(NAME SOURCES... LINKS ...): one GoogleTest program, its cases known to CTest.
include(GoogleTest)
function(vantle_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
