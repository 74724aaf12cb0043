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

# The Windows build's tests run under Wine: CTest starts each Windows test program through
# wine-run.sh (cmake/wine-run.sh.in), which keeps the build's own Wine prefix and runs the host
# runner beside the program for the Linux programs it starts. A test's QT_ variables reach it
# through Wine (as WINEQT_...).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
  endif()
  # The Linux programs a Windows test runs, through the host runner (tests/support/HostProcess.h).
  dorvane_add_test(tst_hostprocess SOURCES ${PROJECT_SOURCE_DIR}/tests/tst_hostprocess.cpp)
  # The zip's contents, and the installer run silently for a new user under Wine and undone by
  # its uninstaller (the build's dorvane_dist target makes both first).
  add_test(NAME tst_windows_installer
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tst_windows_installer.sh ${PROJECT_BINARY_DIR}/dist
                   ${PROJECT_VERSION} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:credential_tool>)
  set_tests_properties(tst_windows_installer PROPERTIES TIMEOUT 300)
endif()
