# qp_add_test(name SOURCES ... [LIBS ...] [QT] [EACH_CASE] [SKIPPED_WHEN Suite regex ...])
#   One GoogleTest binary; QT gives it a test main that creates one offscreen QApplication. ctest runs each of
#   its test suites as one test named "<name>:<Suite>" (qp_add_test_suites); EACH_CASE runs every case in a
#   process of its own instead, for a program whose cases cannot share one. SKIPPED_WHEN: a suite whose
#   output matches the regex left something unjudged (real time its threads could not keep, say): ctest
#   lists it as skipped, not passed. The suite must print that line only when none of its cases failed.
# qp_add_bench(name SOURCES ... [LIBS ...])
#   One Google Benchmark program, built but never run by ctest. QP_BENCH_CODE_FLAGS compiles its own sources
#   with other flags: scripts/test.sh builds them unoptimised, only to check that they still build, and each
#   then says so in the context it prints before its figures.

# ctest's limits come from testing/TestTiming.h and the load of the run, read when ctest starts
# (cmake/QpTestTiming.cmake): every script ctest includes for a test begins with this.
if(QP_TSAN)
  set(qp_tsan_flag TRUE)
else()
  set(qp_tsan_flag FALSE)
endif()
set(QP_TEST_TIMING_SETUP "set(qp_timing_header [==[${PROJECT_SOURCE_DIR}/testing/TestTiming.h]==])
set(qp_tsan ${qp_tsan_flag})
include([==[${PROJECT_SOURCE_DIR}/cmake/QpTestTiming.cmake]==])")

# qp_limit_tests(): gives every test declared so far by add_test its ctest limit. Called from the last
# folder of the build: ctest reads a folder's included scripts before its own tests, and the folders in order.
function(qp_collect_tests dir out)
  get_property(tests DIRECTORY "${dir}" PROPERTY TESTS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qp_collect_tests("${sub}" more)
    list(APPEND tests ${more})
  endforeach()
  set(${out} ${tests} PARENT_SCOPE)
endfunction()
function(qp_limit_tests)
  qp_collect_tests("${PROJECT_SOURCE_DIR}" tests)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/limits_include.cmake")
  set(text "${QP_TEST_TIMING_SETUP}\n")
  foreach(test IN LISTS tests)
    string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT \${qp_program_timeout})\n")
  endforeach()
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Test sources are mostly assertion macros and fixtures: unoptimised and without debug information they
# compile in under half the time of -O1 -g1 and still run as fast as the tests need. A failed assertion names
# its file and line either way; the code under test keeps the build type's flags. scripts/tsan.sh keeps -O1
# and the line tables, which its reports' stacks need.
set(QP_TEST_CODE_FLAGS "-O0;-g0" CACHE STRING "Compile flags for test-only sources (empty: the build type's)")
function(qp_test_code_options target)
  if(QP_TEST_CODE_FLAGS)
    target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${QP_TEST_CODE_FLAGS}>")
  endif()
endfunction()

# Starting a test program costs about 0.1 s of CPU (its shared libraries, the QApplication): with a process
# per case that was most of ctest's time. One process per suite keeps a failure's ctest name close to the
# case (the output names it) and lets ctest spread a program's suites over its jobs. The suites are listed
# when ctest starts, and again only after the program was rebuilt (cmake/QpTestSuites.cmake). EACH_CASE
# declares a test per case instead. GoogleTest's own discovery is not used: its listing has a fixed limit
# of a few seconds, which a loaded machine can pass.
#   qp_add_test_suites(target [EACH_CASE] [SKIPPED_WHEN Suite regex ...])
function(qp_add_test_suites target)
  cmake_parse_arguments(S "EACH_CASE" "" "SKIPPED_WHEN" ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(skipped "")
  foreach(item IN LISTS S_SKIPPED_WHEN)
    string(APPEND skipped " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${script}" CONTENT
"set(qp_skipped_when${skipped})
set(qp_each_case ${S_EACH_CASE})
set(qp_cmake [==[${CMAKE_COMMAND}]==])
${QP_TEST_TIMING_SETUP}
set(qp_program [==[${target}]==])
set(qp_exe [==[$<TARGET_FILE:${target}>]==])
set(qp_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(qp_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_list.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/QpTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

function(qp_add_test name)
  if(NOT QP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT;EACH_CASE" "" "SOURCES;LIBS;SKIPPED_WHEN" ${ARGN})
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
  set(each "")
  if(T_EACH_CASE)
    set(each EACH_CASE)
  endif()
  qp_add_test_suites(${name} ${each} SKIPPED_WHEN ${T_SKIPPED_WHEN})
endfunction()

set(QP_BENCH_CODE_FLAGS "" CACHE STRING "Compile flags for the benchmarks' own sources (empty: the build type's)")
# Benchmark helper programs (a far end, an account importer): compiled like the benchmarks' own sources.
function(qp_bench_code_options target)
  if(QP_BENCH_CODE_FLAGS)
    target_compile_options(${target} PRIVATE "${QP_BENCH_CODE_FLAGS}")
  endif()
endfunction()

# Fakes that the tests and the benchmarks share (the fake PBX and tunnel, the engine's fakes): test code,
# except in a build whose benchmarks are measured, where they are part of what a figure times.
function(qp_fake_code_options target)
  if(NOT QP_BUILD_BENCH OR QP_BENCH_CODE_FLAGS)
    qp_test_code_options(${target})
  endif()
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
  qp_bench_code_options(${name})
  if(QP_BENCH_CODE_FLAGS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/CompileCheckBuild.cpp)
  endif()
endfunction()

# qp_add_gallery_check(program)
#   Runs a gallery program with --check: every state in both schemes, each caption measured against what it
#   is drawn on; the test fails on any caption too faint to read.
function(qp_add_gallery_check program)
  add_test(NAME ${program}-contrast
    COMMAND ${program} --check --out ${CMAKE_CURRENT_BINARY_DIR}/${program}-contrast)
  set_tests_properties(${program}-contrast PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
