# Installing and packaging: `cmake --install` lays out any prefix (DESTDIR honoured), and
# `cpack -G DEB` in the build folder makes a Debian package of the same tree with /usr as prefix.
include(GNUInstallDirs)

set(PINDREL_PROGRAMS pindrel pindrel-server pindrel-master pindrel-version pindrel-map pindrel-assets
  pindrel-font pindrel-load)
foreach(program ${PINDREL_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The programs look for share/pindrel/data beside their bin folder.
install(DIRECTORY ${PINDREL_DATA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pindrel/data)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PINDREL_DATA_DIR}/fonts/dejavu-license.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

install(FILES ${CMAKE_SOURCE_DIR}/dist/org.pindrel.Pindrel.desktop
  ${CMAKE_SOURCE_DIR}/dist/org.pindrel.Pindrel.Editor.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/org.pindrel.Pindrel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/org.pindrel.Pindrel.mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME org.pindrel.Pindrel.xml)

set(icon_dir ${CMAKE_BINARY_DIR}/icons)
set(icon_outputs)
foreach(size 48 64 128 256)
  list(APPEND icon_outputs ${icon_dir}/hicolor/${size}x${size}/apps/pindrel.png)
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND pindrel-assets icons ${icon_dir} ${CMAKE_SOURCE_DIR}
  DEPENDS pindrel-assets ${CMAKE_SOURCE_DIR}/datasrc/skins/skins.txt
  COMMENT "Drawing the icons"
  VERBATIM)
add_custom_target(pindrel_icons ALL DEPENDS ${icon_outputs})
install(DIRECTORY ${icon_dir}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# One unit per server program, from one template, written at install time: the package
# installs into another prefix than a plain `cmake --install`.
foreach(service "pindrel-server|Pindrel game server" "pindrel-master|Pindrel master server")
  string(REPLACE "|" ";" fields "${service}")
  list(GET fields 0 program)
  list(GET fields 1 description)
  if(TARGET ${program})
    install(CODE "
      set(SERVICE_PROGRAM ${program})
      set(SERVICE_DESCRIPTION \"${description}\")
      set(PINDREL_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      set(PINDREL_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
      configure_file(${CMAKE_SOURCE_DIR}/dist/pindrel.service.in ${CMAKE_BINARY_DIR}/dist/${program}.service @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
        FILES ${CMAKE_BINARY_DIR}/dist/${program}.service)")
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pindrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast online 2D platform shooter with a map editor")
set(CPACK_PACKAGE_CONTACT "The Pindrel developers <developers@pindrel.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libgcc-s1, libstdc++6, libsdl2-2.0-0, libgl1, libglu1-mesa | libglu1, zlib1g, libpng16-16, libwavpack1, libfreetype6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
# Quick to build in the test run; the data compresses little further anyway.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
