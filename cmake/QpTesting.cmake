# qp_add_test(name SOURCES ... [LIBS ...] [QT])
#   One GoogleTest binary; QT gives it a test main that creates one offscreen QApplication.
# qp_add_bench(name SOURCES ... [LIBS ...])
#   One Google Benchmark program, built but never run by ctest.
include(GoogleTest)

# Test sources are mostly assertion macros and fixtures: -O1 compiles them in about half the time of -O2 and
# runs them as fast as the tests need. The code under test keeps the build type's optimisation.
set(QP_TEST_CODE_OPT "-O1" CACHE STRING "Optimisation flag for test-only sources (empty: the build type's)")
function(qp_test_code_options target)
  if(QP_TEST_CODE_OPT)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QP_TEST_CODE_OPT}>)
  endif()
endfunction()

function(qp_add_test name)
  if(NOT QP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(T_QT)
    target_link_libraries(${name} PRIVATE qp_testmain_qt)
  else()
    target_link_libraries(${name} PRIVATE qp_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  # Tests that read fixtures from the source tree find it here.
  target_compile_definitions(${name} PRIVATE QP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  qp_test_code_options(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(qp_add_bench name)
  if(NOT QP_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# qp_add_gallery_check(program)
#   Runs a gallery program with --check: every state in both schemes, each caption measured against what it
#   is drawn on; the test fails on any caption too faint to read.
function(qp_add_gallery_check program)
  add_test(NAME ${program}-contrast
    COMMAND ${program} --check --out ${CMAKE_CURRENT_BINARY_DIR}/${program}-contrast)
  set_tests_properties(${program}-contrast PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
