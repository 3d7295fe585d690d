# Install layout and the Debian packages. Each file belongs to one install
# component, named after its package; debian/rules and CPack both install
# by component, so the two ways of packaging split the files alike.
#
# quintune:
#   bin/quintune                                 the program
#   ${QUINTUNE_PLUGIN_INSTALL_DIR}/*.tpx         its plug-ins, found relative to bin/
#   share/applications, share/icons/hicolor/{scalable,NxN}/apps, share/metainfo
#   share/man/man1/quintune.1.gz, share/doc/quintune (copyright, changelog)
# quintune-dev:
#   ${QUINTUNE_PLUGIN_INSTALL_DIR}/tonepath-check  the checker, beside what it checks
#   include/tonepath/plugin.h, ${CMAKE_INSTALL_LIBDIR}/pkgconfig/tonepath.pc
#   share/doc/quintune-dev (copyright, changelog, plug-in guide, examples/)

set(QUINTUNE_APP_ID org.quintune.Quintune)
set(program quintune)
set(dev quintune-dev)

if(TARGET quintune)
  install(TARGETS quintune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${program})
endif()
foreach(plugin feeder unpacker speaker)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION ${QUINTUNE_PLUGIN_INSTALL_DIR} COMPONENT ${program})
  endif()
endforeach()
if(TARGET tonepath-check)
  install(TARGETS tonepath-check RUNTIME DESTINATION ${QUINTUNE_PLUGIN_INSTALL_DIR} COMPONENT ${dev})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/tonepath/plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tonepath COMPONENT ${dev})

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
" COMPONENT ${dev})

install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${program})
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${program})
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
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT ${program})
  endforeach()
  add_custom_target(icons ALL DEPENDS ${icon_pngs})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUINTUNE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${program})

# Debian wants the manual page and the changelog compressed, without a
# time stamp (-n) so that rebuilds are byte for byte the same. The
# changelog and the machine-readable copyright are debian/'s, the ones
# dpkg-buildpackage uses too.
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
set(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
add_custom_command(
  OUTPUT ${packaging_dir}/changelog.gz ${packaging_dir}/quintune.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_dir}
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${changelog} ${packaging_dir}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/data/quintune.1 ${packaging_dir}/quintune.1.gz
  DEPENDS ${changelog} ${PROJECT_SOURCE_DIR}/data/quintune.1
  VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${packaging_dir}/changelog.gz ${packaging_dir}/quintune.1.gz)
foreach(package ${program} ${dev})
  install(FILES ${packaging_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/plugin-guide.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${dev} COMPONENT ${dev})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/reader.cpp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${dev}/examples COMPONENT ${dev})
if(TARGET quintune)
  install(FILES ${packaging_dir}/quintune.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endif()

# The Debian packages: `cpack -G DEB` in the build folder, one package a
# component. They always install under /usr; the library folder is the one
# chosen at configure time: Debian's multiarch lib/<triplet> wherever the
# compiler names one, plain lib/ elsewhere. The program finds its plug-ins
# relative to itself either way. Names, maintainer, sections, descriptions
# and the relationships beyond the libraries are debian/control's.
include(${PROJECT_SOURCE_DIR}/cmake/DebianControl.cmake)
debian_control_read(${PROJECT_SOURCE_DIR}/debian/control debian)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quintune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quintune developers")
set(CPACK_PACKAGE_CONTACT "${debian_SOURCE_Maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${program} ${dev})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY ${debian_SOURCE_Priority})
# The runtime libraries, found by dpkg-shlibdeps (dpkg-dev) in what the
# program, the plug-ins and the checker link; CPack finds the binaries with
# `file`.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
foreach(package ${program} ${dev})
  if(NOT package IN_LIST debian_PACKAGES)
    message(FATAL_ERROR "debian/control has no package ${package}")
  endif()
  string(TOUPPER ${package} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
  set(section "${debian_${package}_Section}")
  if(NOT section)
    set(section "${debian_SOURCE_Section}")
  endif()
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION ${section})
  # The summary is the description's first line; CPack indents the rest.
  set(CPACK_DEBIAN_${component}_DESCRIPTION "${debian_${package}_Description}")
  foreach(field Depends Recommends)
    debian_control_relations("${debian_${package}_${field}}" ${CPACK_PACKAGE_VERSION} relations)
    string(TOUPPER ${field} name)
    set(CPACK_DEBIAN_${component}_PACKAGE_${name} "${relations}")
  endforeach()
endforeach()
include(CPack)
