# quillmere_add_area(<library> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One static library per area folder: every .cpp of the folder except tests
# and files named main*.cpp. Unit tests (*_test.cpp beside the code) become
# one GoogleTest binary per area, each test case its own ctest test, with a
# private HOME below the build folder so no test can reach the real one.
function(quillmere_add_area library)
  cmake_parse_arguments(AREA "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/main*.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(mains)
    list(REMOVE_ITEM sources ${mains})
  endif()
  if(NOT sources)
    # An area whose first sources have not landed yet: headers only.
    add_library(${library} INTERFACE)
    target_include_directories(${library} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${library} INTERFACE ${AREA_DEPS})
    return()
  endif()
  add_library(${library} STATIC ${sources})
  target_include_directories(${library} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${library} PUBLIC ${AREA_DEPS})
  if(tests)
    quillmere_add_test_binary(${library}_tests ${tests})
    target_link_libraries(${library}_tests PRIVATE ${library} ${AREA_TEST_DEPS})
  endif()
endfunction()

# Tests never reach the maker's web origin: unless a test points it at its
# own server, the release record is asked of a closed local port.
set(QUILLMERE_TEST_RELEASE_ORIGIN https://127.0.0.1:9)

option(QUILLMERE_UNITY_TESTS "Compile test sources in batches" ON)
set(QUILLMERE_UNITY_TEST_BATCH 8 CACHE STRING "Test sources per batch")

# quillmere_add_test_binary(<name> <sources>...): a GoogleTest binary whose
# cases are registered in ctest one by one.
function(quillmere_add_test_binary name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE quillmere_test_support quillmere_test_main GTest::gmock)
  # Test sources are mostly expanded assertion macros: optimising them costs
  # a fifth of a cold build and speeds nothing that is measured. The code
  # under test keeps its own optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  # The product programs a test starts find the test's home through the
  # test account database, preloaded into them (LD_PRELOAD below).
  add_dependencies(${name} quillmere_fake_account_home_preload)
  # Test sources compile a few at a time as one unit: each unit reads the
  # standard library, JSON and test headers and makes their templates once,
  # not once a file, which is most of a test file's compile time.
  if(QUILLMERE_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLMERE_UNITY_TEST_BATCH})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  set(test_home ${CMAKE_BINARY_DIR}/test-home)
  set(env
    HOME=${test_home}
    XDG_DATA_HOME=${test_home}/.local/share
    XDG_CONFIG_HOME=${test_home}/.config
    XDG_RUNTIME_DIR=${test_home}/run
    QUILLMERE_TEST_ACCOUNT_HOME=${test_home}
    LD_PRELOAD=${CMAKE_BINARY_DIR}/lib/tests/libquillmere-fake-account-home.so
    QUILLMERE_BIN_DIR=${CMAKE_BINARY_DIR}/bin
    QUILLMERE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    QUILLMERE_RELEASE_ORIGIN=${QUILLMERE_TEST_RELEASE_ORIGIN}
    DISPLAY=)
  # Every run of the binary, discovery included, goes through env(1) with
  # that environment, so no test starts with the real home folder.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${env}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
