# Run by the install (packaging/CMakeLists.txt passes the PELLORIA_* variables), once for
# each part (PELLORIA_PART): writes the manual pages, the pkg-config file and the changelog
# for the prefix being installed to, compresses what Debian keeps compressed, and installs
# them: the converter gets all of them, the window part its package's changelog. DESTDIR is
# honoured by file(INSTALL).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(PELLORIA_SYSTEM_PLUGIN_SUBDIR)
    set(PLUGIN_DIR "${prefix}/${PELLORIA_SYSTEM_PLUGIN_SUBDIR}")
else()
    set(PLUGIN_DIR "${PELLORIA_SYSTEM_PLUGIN_DIR}")
endif()
set(LIBRARY_DIR "${prefix}/${PELLORIA_LIBRARY_SUBDIR}")
set(INCLUDE_DIR "${prefix}/${PELLORIA_INCLUDEDIR}")
set(VERSION "${PELLORIA_VERSION}")
set(MAINTAINER "${PELLORIA_MAINTAINER}")
set(out "${PELLORIA_TEXTS_DIR}")
file(MAKE_DIRECTORY "${out}")

# gzip -9n: no name or time in the header, so the same text gives the same bytes.
function(write_compressed template name)
    configure_file("${PELLORIA_PACKAGING_DIR}/${template}" "${out}/${name}" @ONLY)
    execute_process(COMMAND gzip -9nf "${out}/${name}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${out}/${name} failed")
    endif()
endfunction()

if(PELLORIA_PART STREQUAL "window")
    write_compressed(changelog changelog)
    file(INSTALL "${out}/changelog.gz"
         DESTINATION "${prefix}/${PELLORIA_DATADIR}/doc/pelloria-window")
    return()
endif()

write_compressed(pelloria.1 pelloria.1)
write_compressed(pelloria-png.1 pelloria-png.1)
file(INSTALL "${out}/pelloria.1.gz" "${out}/pelloria-png.1.gz"
     DESTINATION "${prefix}/${PELLORIA_MANDIR}/man1")

write_compressed(changelog changelog)
file(INSTALL "${out}/changelog.gz" DESTINATION "${prefix}/${PELLORIA_DATADIR}/doc/pelloria")

configure_file("${PELLORIA_PACKAGING_DIR}/pelloria-plugin.pc.in" "${out}/pelloria-plugin.pc"
               @ONLY)
file(INSTALL "${out}/pelloria-plugin.pc" DESTINATION "${prefix}/${PELLORIA_DATADIR}/pkgconfig")
