# Install layout and the Debian package.
#
#   bin/quintune                                 the program
#   ${QUINTUNE_PLUGIN_INSTALL_DIR}/*.tpx         its plug-ins, found relative to bin/
#   ${QUINTUNE_PLUGIN_INSTALL_DIR}/tonepath-check  the checker, beside what it checks
#   include/tonepath/plugin.h, ${CMAKE_INSTALL_LIBDIR}/pkgconfig/tonepath.pc
#   share/applications, share/icons/hicolor/{scalable,NxN}/apps, share/metainfo
#   share/man/man1/quintune.1.gz, share/doc/quintune (copyright, changelog, plug-in guide)

set(QUINTUNE_APP_ID org.quintune.Quintune)

if(TARGET quintune)
  install(TARGETS quintune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(plugin feeder unpacker speaker)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION ${QUINTUNE_PLUGIN_INSTALL_DIR})
  endif()
endforeach()
if(TARGET tonepath-check)
  install(TARGETS tonepath-check RUNTIME DESTINATION ${QUINTUNE_PLUGIN_INSTALL_DIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/tonepath/plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tonepath)

# The pkg-config file names the prefix it is installed under, which is known
# only at install time: a staging --prefix, or /usr inside the package.
set(TONEPATH_PC_PREFIX "@TONEPATH_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/data/tonepath.pc.in ${PROJECT_BINARY_DIR}/tonepath.pc.in @ONLY)
install(CODE "
  set(TONEPATH_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/tonepath.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${PROJECT_BINARY_DIR}/tonepath.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
")

install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The icon at the sizes desktops ask for, rendered from the SVG.
if(TARGET quintune)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(icon_svg ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.svg)
  set(icon_pngs)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${QUINTUNE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio --output ${png} ${icon_svg}
      DEPENDS ${icon_svg}
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(icons ALL DEPENDS ${icon_pngs})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the manual page and the changelog compressed, without a
# time stamp (-n) so that rebuilds are byte for byte the same.
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${packaging_dir}/changelog.gz ${packaging_dir}/quintune.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_dir}
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/data/changelog ${packaging_dir}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/data/quintune.1 ${packaging_dir}/quintune.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog ${PROJECT_SOURCE_DIR}/data/quintune.1
  VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${packaging_dir}/changelog.gz ${packaging_dir}/quintune.1.gz)
# Debian's machine-readable form of LICENSE.
install(FILES ${packaging_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_SOURCE_DIR}/docs/plugin-guide.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quintune)
if(TARGET quintune)
  install(FILES ${packaging_dir}/quintune.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package: `cpack -G DEB` in the build folder. It always installs
# under /usr; the library folder is the one chosen at configure time:
# Debian's multiarch lib/<triplet> wherever the compiler names one, plain
# lib/ elsewhere. The program finds its plug-ins relative to itself either
# way.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quintune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quintune developers")
set(CPACK_PACKAGE_CONTACT "The Quintune developers <quintune@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for up to five MPEG audio files at once")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quintune.example.org/)
# The long description; CPack puts the summary above it as its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quintune plays MP3 and MP2 files in five slots, each with its own position,
volume and balance. Reading, decoding and sound output are plug-in
libraries behind one small binary interface; the package ships its own
three, the interface header with a pkg-config file, and tonepath-check,
a conformance checker for plug-in authors.")
# The runtime libraries, found by dpkg-shlibdeps (dpkg-dev) in what the
# program and the plug-ins link; CPack finds the binaries with `file`.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's face where "MS Sans Serif" is missing: Liberation Sans Narrow.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
# Qt's Wayland platform, for a native window on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
include(CPack)
