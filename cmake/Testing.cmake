# One test executable per module, run by CTest on the offscreen platform, away from the desktop's
# session bus (and so from its Secret Service), as in CI.
set(DORVANE_NO_SESSION_BUS "unix:path=/nonexistent/dorvane-tests-use-no-session-bus")
function(dorvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE dorvane_testsupport Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;DBUS_SESSION_BUS_ADDRESS=${DORVANE_NO_SESSION_BUS}")
endfunction()
