# Run by ctest, not by the build: declares one test per GoogleTest suite of a test program, or with
# qp_each_case one per case (see qp_add_test_suites in QpTesting.cmake). The program's list of tests is cached
# next to it and made again only when the program is newer than the list.
#   In: qp_cmake, qp_program (its target name), qp_exe, qp_dir (where its tests run), qp_list (the cached
#   declarations), qp_program_timeout (cmake/QpTestTiming.cmake: ctest's limit on each suite, and on the listing),
#   qp_each_case (TRUE: a test per case), qp_skipped_when (pairs of a suite and the regex of its output that
#   says it left something unjudged).
if(NOT EXISTS "${qp_exe}")
  # Not built (yet): a test that fails and says so, rather than a program's tests silently missing.
  add_test("${qp_program}_NOT_BUILT" "${qp_exe}")
  return()
endif()

if(NOT EXISTS "${qp_list}" OR "${qp_exe}" IS_NEWER_THAN "${qp_list}")
  execute_process(COMMAND "${qp_cmake}" -E env QT_QPA_PLATFORM=offscreen "${qp_exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${qp_dir}" TIMEOUT ${qp_program_timeout}
                  RESULT_VARIABLE qp_rc OUTPUT_VARIABLE qp_out ERROR_VARIABLE qp_err)
  if(NOT qp_rc EQUAL 0)
    # The listing failed (a crash before main, a missing library): run the program whole, so ctest shows why.
    add_test("${qp_program}_LIST_FAILED" "${qp_exe}")
    return()
  endif()
  # Suites are the lines that start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
  # their cases follow, indented ("  Case" or "  Case/0  # GetParam() = ...").
  set(qp_names "")
  set(qp_suite "")
  # A parameter's text may hold ';', CMake's list separator: names never do.
  string(REPLACE ";" "," qp_lines "${qp_out}")
  string(REPLACE "\n" ";" qp_lines "${qp_lines}")
  foreach(qp_line IN LISTS qp_lines)
    if(qp_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
      set(qp_suite "${CMAKE_MATCH_1}")
      if(NOT qp_each_case)
        list(APPEND qp_names "${qp_suite}")
      endif()
    elseif(qp_each_case AND qp_suite AND qp_line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)")
      list(APPEND qp_names "${qp_suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(qp_text "")
  foreach(qp_name IN LISTS qp_names)
    if(qp_each_case)
      set(qp_filter "${qp_name}")
    else()
      set(qp_filter "${qp_name}.*")
    endif()
    string(APPEND qp_text
      "add_test([==[${qp_program}:${qp_name}]==] [==[${qp_exe}]==] [==[--gtest_filter=${qp_filter}]==])\n"
      "set_tests_properties([==[${qp_program}:${qp_name}]==] PROPERTIES WORKING_DIRECTORY [==[${qp_dir}]==]"
      " TIMEOUT \${qp_program_timeout} ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
  endforeach()
  if(qp_text STREQUAL "")
    add_test("${qp_program}_NO_SUITES" "${qp_exe}")
    return()
  endif()
  file(WRITE "${qp_list}" "${qp_text}")
endif()
include("${qp_list}")
# A suite that says it left something unjudged is listed as skipped, not passed.
file(READ "${qp_list}" qp_declared)
while(qp_skipped_when)
  list(POP_FRONT qp_skipped_when qp_suite qp_regex)
  string(FIND "${qp_declared}" "add_test([==[${qp_program}:${qp_suite}]==]" qp_at)
  if(qp_at GREATER -1)
    set_tests_properties("${qp_program}:${qp_suite}" PROPERTIES SKIP_REGULAR_EXPRESSION "${qp_regex}")
  endif()
endwhile()
