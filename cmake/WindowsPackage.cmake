# The Windows program: a window program (no console) with its icon and version, and what
# every build makes in dist/ (the dorvane_dist target): the portable zip
# (Dorvane-VERSION-win64.zip: dorvane.exe, the DLLs it loads and Qt's plugins, stripped) and the
# per-user installer (Dorvane-VERSION-setup.exe, NSIS). tools/windows.sh builds both.
set(DORVANE_WINDOWS_DIST ${PROJECT_SOURCE_DIR}/dist/windows)

set_target_properties(dorvane PROPERTIES WIN32_EXECUTABLE ON)

# The icon, packed from the installed PNG icons.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DORVANE_ICO ${PROJECT_BINARY_DIR}/generated/dorvane.ico)
set(dorvane_icon_pngs)
foreach(size 16 24 32 48 64 256)
  list(APPEND dorvane_icon_pngs ${PROJECT_SOURCE_DIR}/dist/icons/dorvane-${size}.png)
endforeach()
add_custom_command(OUTPUT ${DORVANE_ICO}
                   COMMAND Python3::Interpreter ${DORVANE_WINDOWS_DIST}/make_ico.py ${DORVANE_ICO} ${dorvane_icon_pngs}
                   DEPENDS ${DORVANE_WINDOWS_DIST}/make_ico.py ${dorvane_icon_pngs}
                   COMMENT "Packing the Windows icon"
                   VERBATIM)
configure_file(${DORVANE_WINDOWS_DIST}/dorvane.rc.in ${PROJECT_BINARY_DIR}/generated/dorvane.rc @ONLY)
target_sources(dorvane PRIVATE ${PROJECT_BINARY_DIR}/generated/dorvane.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/generated/dorvane.rc PROPERTIES OBJECT_DEPENDS ${DORVANE_ICO})

# The zip and the installer, from the built program and the prefix's DLLs and plugins; made again
# whenever the program changes (part of every build, so that the tests find them).
set(DORVANE_ZIP ${PROJECT_BINARY_DIR}/dist/Dorvane-${PROJECT_VERSION}-win64.zip)
set(DORVANE_SETUP ${PROJECT_BINARY_DIR}/dist/Dorvane-${PROJECT_VERSION}-setup.exe)
add_custom_command(OUTPUT ${DORVANE_ZIP} ${DORVANE_SETUP}
  COMMAND bash ${PROJECT_SOURCE_DIR}/tools/windows/package.sh $<TARGET_FILE:dorvane> ${PROJECT_VERSION}
          ${DORVANE_WINDOWS_PREFIX} ${PROJECT_BINARY_DIR}/dist ${DORVANE_ICO}
  DEPENDS dorvane ${DORVANE_ICO} ${PROJECT_SOURCE_DIR}/tools/windows/package.sh ${DORVANE_WINDOWS_DIST}/dorvane.nsi
  COMMENT "Making the Windows zip and installer in ${PROJECT_BINARY_DIR}/dist"
  VERBATIM)
add_custom_target(dorvane_dist ALL DEPENDS ${DORVANE_ZIP} ${DORVANE_SETUP})
