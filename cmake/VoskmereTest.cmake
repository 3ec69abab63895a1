# voskmere_add_test(<name> SOURCES ... [LIBS ...] [GUI] [XVFB] [TIMEOUT s] [LABELS ...])
#
# Every test runs through tests/isolated-run.sh, which gives it a fresh pipe
# folder (VOSKMERE_PIPE_DIR) and settings folder (XDG_CONFIG_HOME), so tests
# run in parallel without meeting each other. GUI tests get the offscreen
# platform; XVFB tests run the real program under a virtual X server, once
# bare and once under a window manager (see voskmere_add_xvfb_test).
set(VOSKMERE_ISOLATED_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/isolated-run.sh)

# A test's time limit is the one that `ctest --timeout` gives (scripts/test.sh
# sets it for the slow sanitizer builds on a small machine); a test that
# names its own TIMEOUT keeps it, so only tests with a reason name one.

# voskmere_add_xvfb_test(<name> TARGET <target> [ARGS ...] [TIMEOUT s] [LABELS ...])
#
# Registers <target> with ARGS twice on a private X server: <name> with no
# window manager, and <name>Openbox under openbox, as on a user's desktop
# (windows are then placed, decorated, focused and maximized by a manager
# that answers in its own time). Both carry the label xvfb; the first also
# the label nowm, the second the label openbox.
function(voskmere_add_xvfb_test name)
  cmake_parse_arguments(X "" "TARGET;TIMEOUT" "ARGS;LABELS" ${ARGN})
  # ThreadSanitizer builds leave these out: on an X server Qt runs a D-Bus
  # thread of its own whose sharing with the GUI thread goes through the
  # uninstrumented Qt libraries, so every run reports Qt's own internals.
  list(APPEND X_LABELS xvfb)
  # The launcher's wait for the window manager.
  add_dependencies(${X_TARGET} voskmere-wm-wait)
  foreach(variant "" Openbox)
    if(variant)
      set(launch --xvfb-openbox)
      set(labels ${X_LABELS} openbox)
    else()
      set(launch --xvfb)
      set(labels ${X_LABELS} nowm)
    endif()
    add_test(NAME ${name}${variant}
      COMMAND ${VOSKMERE_ISOLATED_RUN} ${launch} $<TARGET_FILE:${X_TARGET}> ${X_ARGS})
    set_tests_properties(${name}${variant} PROPERTIES LABELS "${labels}"
      ENVIRONMENT "VOSKMERE_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    if(X_TIMEOUT)
      set_tests_properties(${name}${variant} PROPERTIES TIMEOUT ${X_TIMEOUT})
    endif()
  endforeach()
endfunction()

function(voskmere_add_test name)
  cmake_parse_arguments(T "GUI;XVFB;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} voskmere_test_support)
  if(NOT T_NO_MAIN AND NOT T_GUI)
    target_link_libraries(${name} PRIVATE voskmere_gtest_main)
  endif()
  if(T_XVFB)
    voskmere_add_xvfb_test(${name} TARGET ${name} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
    return()
  endif()
  set(launcher ${VOSKMERE_ISOLATED_RUN})
  if(T_GUI)
    list(APPEND launcher --offscreen)
  endif()
  add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VOSKMERE_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
