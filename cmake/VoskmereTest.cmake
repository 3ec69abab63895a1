# voskmere_add_test(<name> SOURCES ... [LIBS ...] [GUI] [XVFB] [TIMEOUT s] [LABELS ...])
#
# Every test runs through tests/isolated-run.sh, which gives it a fresh pipe
# folder (VOSKMERE_PIPE_DIR) and settings folder (XDG_CONFIG_HOME), so tests
# run in parallel without meeting each other. GUI tests get the offscreen
# platform; XVFB tests run the real program under a virtual X server.
set(VOSKMERE_ISOLATED_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/isolated-run.sh)

function(voskmere_add_test name)
  cmake_parse_arguments(T "GUI;XVFB;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} voskmere_test_support)
  if(NOT T_NO_MAIN AND NOT T_GUI)
    target_link_libraries(${name} PRIVATE voskmere_gtest_main)
  endif()
  set(launcher ${VOSKMERE_ISOLATED_RUN})
  if(T_XVFB)
    list(APPEND launcher --xvfb)
    # ThreadSanitizer builds leave these out: on an X server Qt runs a D-Bus
    # thread of its own whose sharing with the GUI thread goes through the
    # uninstrumented Qt libraries, so every run reports Qt's own internals.
    list(APPEND T_LABELS xvfb)
  elseif(T_GUI)
    list(APPEND launcher --offscreen)
  endif()
  add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    # Generous: the sanitizer builds on a small CI machine run several times slower.
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VOSKMERE_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
