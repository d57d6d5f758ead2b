# One static library per source folder: every .cpp in the folder (not below it)
# belongs to it, so adding a file needs no edit here.
function(tv_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    # A folder whose code is still to come: an empty library keeps the link graph whole.
    set(_src ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One GoogleTest binary per test folder: every *_test.cpp in it.
function(tv_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _src)
    return()
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(${name} ${_src} ${_support})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TV_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # A home of the tests' own: what the programs keep there (C:\MORDAX\FILES
  # when DOS_DRIVE_C is unset) never touches the user's. Lock files too stay
  # in the build tree: pty numbers come back at once, and a program still
  # ending in another test run would hold the same LCK..N in /var/lock.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-home ${PROJECT_BINARY_DIR}/test-locks)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
    ENVIRONMENT "HOME=${PROJECT_BINARY_DIR}/test-home;MORDAX_LOCK_DIR=${PROJECT_BINARY_DIR}/test-locks")
endfunction()
