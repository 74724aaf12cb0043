# The Windows build's own tests (tests/CMakeLists.txt includes this in the Windows build only).

# The password: the user's data protection and the Credential Manager (Wine's own).
dorvane_add_test(tst_windows_secrets SOURCES tst_windows_secrets.cpp LIBS dorvane_appcore)
target_link_libraries(tst_windows_secrets PRIVATE crypt32)

# The installer's test writes and looks for a Credential Manager entry with this.
add_executable(credential_tool credential_tool_win.cpp)
target_link_libraries(credential_tool PRIVATE advapi32)

# The router: the default route from the IP helper functions, NAT-PMP after WSAStartup.
dorvane_add_test(tst_windows_router SOURCES tst_windows_router.cpp LIBS dorvane_platform)

# The one running copy: the user's own named pipe, another's never talked to.
dorvane_add_test(tst_windows_instance SOURCES tst_windows_instance.cpp LIBS dorvane_platform)
target_link_libraries(tst_windows_instance PRIVATE advapi32)

# With real windows: Wine's windows on a private X server, in a Wine prefix of their
# own (its wineserver and desktop start on that display), Qt's windows platform. The call through
# the Win32 stand-in; settings.ini beside the real program, the session's end and the window
# placement. The X server is tests/support/with_xvfb.sh's (a display number of its own, the server
# waited for at the end). Without Xvfb they run without a display, and the parts that need windows
# skip.
find_program(DORVANE_XVFB_PROGRAM Xvfb)
foreach(t tst_windows_call tst_windows_settings)
  add_executable(${t} ${t}.cpp)
  target_link_libraries(${t} PRIVATE dorvane_testsupport Qt6::Test dorvane_gui user32)
  if(DORVANE_XVFB_PROGRAM AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${t}
             COMMAND env DORVANE_XVFB=${DORVANE_XVFB_PROGRAM} bash ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh
                     env DORVANE_WINEPREFIX=${PROJECT_BINARY_DIR}/wine-display
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${t}>)
  else()
    add_test(NAME ${t} COMMAND ${t})
  endif()
endforeach()
add_dependencies(tst_windows_call rozezizud_standin)
target_compile_definitions(tst_windows_call PRIVATE DORVANE_ROZEZIZUD_STANDIN="$<TARGET_FILE:rozezizud_standin>")
add_dependencies(tst_windows_settings dorvane)
target_compile_definitions(tst_windows_settings PRIVATE DORVANE_PROGRAM="$<TARGET_FILE:dorvane>")
# The Rozezizud window is the stand-in's own: the main window needs no real one.
set_tests_properties(tst_windows_call PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;DBUS_SESSION_BUS_ADDRESS=${DORVANE_NO_SESSION_BUS}")
set_tests_properties(tst_windows_settings PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=windows;LC_ALL=C.UTF-8;DBUS_SESSION_BUS_ADDRESS=${DORVANE_NO_SESSION_BUS}")
# The two share the display's Wine prefix, which is made once.
set_tests_properties(tst_windows_call tst_windows_settings PROPERTIES RESOURCE_LOCK wine-display TIMEOUT 300)
