# What `make package` puts into the Debian packages (CPack, DEB generator), one component each:
#   lodestar       the module liblodestar.so (in /usr/lib/lodestar, where hosts load it from),
#                  include/lodestar/ and lodestar.pc, every tool and enlist in /usr/bin, the example
#                  bootstrap script with its typings, the boot step for pending deletions and its
#                  systemd unit (enabled by the maintainer scripts when systemd runs), the manual pages;
#   lodestar-demo  the stand-ins of outside/ (the host runner, the bus library, the collector, the
#                  installer, the Halyard stand-in and its registration), in /usr/lib/lodestar beside
#                  the module, where the host runner and the registration look for them, with links
#                  in /usr/bin.
# Dependencies on system libraries are computed by dpkg-shlibdeps.
include(GNUInstallDirs)
# The private libraries and the demo's programs: /usr/lib/lodestar (not the multiarch folder).
set(LODESTAR_INSTALL_PRIVATE_LIBDIR lib/lodestar)

set(LODESTAR_TOOLS enlist lodestar-script lodestar-reg lodestar-da lodestar-sign lodestar-update lodestar-trace lodestar-pending-deletes)
set(LODESTAR_DEMO_PROGRAMS plinth-host lodestar-collector VxInst halyard-register)

install(TARGETS ${LODESTAR_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lodestar)
install(TARGETS lodestar LIBRARY DESTINATION ${LODESTAR_INSTALL_PRIVATE_LIBDIR} COMPONENT lodestar)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lodestar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT lodestar)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lodestar.pc.in ${PROJECT_BINARY_DIR}/lodestar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lodestar.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT lodestar)
install(FILES ${PROJECT_SOURCE_DIR}/examples/tl_bootstrap.js ${PROJECT_SOURCE_DIR}/examples/lodestar.d.ts
              ${PROJECT_SOURCE_DIR}/examples/jsconfig.json ${PROJECT_SOURCE_DIR}/examples/DAConfig.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lodestar/examples COMPONENT lodestar)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lodestar-pending-deletes.service DESTINATION lib/systemd/system
        COMPONENT lodestar)

install(TARGETS ${LODESTAR_DEMO_PROGRAMS} courier halyard
        RUNTIME DESTINATION ${LODESTAR_INSTALL_PRIVATE_LIBDIR} COMPONENT demo
        LIBRARY DESTINATION ${LODESTAR_INSTALL_PRIVATE_LIBDIR} COMPONENT demo)
foreach(program ${LODESTAR_DEMO_PROGRAMS})
  set(link ${PROJECT_BINARY_DIR}/package-links/${program})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package-links)
  file(CREATE_LINK ../lib/lodestar/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
endforeach()

# Manual pages (cmake/Manuals.cmake), compressed as Debian wants them.
find_program(LODESTAR_GZIP gzip)
if(LODESTAR_HELP2MAN AND LODESTAR_GZIP)
  get_property(programs GLOBAL PROPERTY LODESTAR_MANUAL_PROGRAMS)
  foreach(program ${programs})
    if(program IN_LIST LODESTAR_DEMO_PROGRAMS)
      set(component demo)
    else()
      set(component lodestar)
    endif()
    install(CODE "execute_process(COMMAND ${LODESTAR_GZIP} -9nf -k ${LODESTAR_MAN_DIR}/${program}.1 COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT ${component})
    install(FILES ${LODESTAR_MAN_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endif()

# The copyright and changelog every Debian package carries.
foreach(package lodestar lodestar-demo)
  if(package STREQUAL "lodestar")
    set(component lodestar)
  else()
    set(component demo)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  install(CODE "execute_process(COMMAND ${LODESTAR_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lodestar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lodestar")
set(CPACK_PACKAGE_CONTACT "Lodestar developers <lodestar@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lodestar demo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LODESTAR_PACKAGE_NAME lodestar)
# libcurl (the OpenSSL flavour) is loaded when the first HTTP session opens, so the shared-library
# scan does not see it; curl_multi_poll needs 7.66 or later.
set(CPACK_DEBIAN_LODESTAR_PACKAGE_DEPENDS "libcurl4 (>= 7.66.0)")
set(CPACK_COMPONENT_LODESTAR_DESCRIPTION
    "client-side analytics engine\nThe Lodestar module, which runs a JavaScript bootstrap script inside\na host process, feeds it events from a message bus and lets it call\nnative plugins and transports; the registrar enlist and the tools\nlodestar-script, lodestar-reg, lodestar-da, lodestar-sign,\nlodestar-update and lodestar-trace, with the example bootstrap script and its typings.")
set(CPACK_DEBIAN_LODESTAR_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME lodestar-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "lodestar (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "stand-ins to run the Lodestar engine for real\nThe components outside the engine, built so that it can run on its\nown machine: a host runner, a message bus library, a loopback\nanalytics collector, an installer and a client services platform\nstand-in.")
include(CPack)
