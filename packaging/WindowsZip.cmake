# The Windows program as a zip (CPack ZIP): pelloria.exe and pelloria-png.exe at its top,
# statically linked so that they run on a bare Windows, a plain-text read-me beside them
# (installing, the registry value with a ready reg add line, where plug-ins go, the switches,
# the licence), and the plug-in header for those who write plug-ins. Unpacked anywhere it
# runs as it is; plug-ins go beside pelloria.exe or into the folder the registry value Path
# names.
#   cmake --build build-win32 --target package    # build-win32/pelloria-1.01-win32.zip
install(TARGETS pelloria pelloria-png RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/spi/SusiePlugin.h DESTINATION include)

# The read-me with the version filled in and Windows line ends, which every editor there
# shows as lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
               ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pelloria)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pelloria-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
