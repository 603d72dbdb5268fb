# The Debian package, made by `cpack -G DEB` from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DPOMARI_DEBIAN_PACKAGE=ON (scripts/package.sh does both).

option(POMARI_DEBIAN_PACKAGE "Install the documents a Debian package carries" OFF)
set(POMARI_MAINTAINER "Pomari developers <maintainers@pomari.org>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(POMARI_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the package of this version")
set(POMARI_DEBIAN_VERSION ${PROJECT_VERSION}-${POMARI_DEBIAN_RELEASE})

if(POMARI_DEBIAN_PACKAGE)
  execute_process(COMMAND date -u -R -d "${POMARI_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE POMARI_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in
                 ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog.Debian
            > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian
    VERBATIM)
  add_custom_target(pomari_debian_changelog ALL
                    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pomari)
  # Stripping keeps the compilers' notes; Debian's own packages drop them too.
  foreach(program ${CMAKE_INSTALL_BINDIR}/pomari ${CMAKE_INSTALL_BINDIR}/pomari-feed
                  ${POMARI_LIBEXEC_SUBDIR}/pomari-tray ${POMARI_LIBEXEC_SUBDIR}/pomari-command
                  ${POMARI_LIBEXEC_SUBDIR}/pomari-network.so ${POMARI_LIBEXEC_SUBDIR}/pomari-idle.so)
    install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pomari)
set(CPACK_PACKAGE_VENDOR "Pomari developers")
set(CPACK_PACKAGE_CONTACT "${POMARI_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${POMARI_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "focus timer in the system tray")
# Wrapped by hand: CPack keeps the lines as written and turns blank ones into " .". It writes
# an apostrophe as an XML entity, so the text has none.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/resources/debian/description)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${POMARI_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps. What is loaded at run time without being linked is named
# here: the plugin that draws the SVG icons, the event sound the fallback plays, and the native
# Wayland platform plugin.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries opened at run time when first needed (the command's libsystemd0, the sound's
# libcanberra0, GIO for the desktop's settings, libsodium23 for the feed's signature), which the
# scan of linked libraries misses.
# Each is named by the package that holds the file on the release the package is built on
# (libcanberra0t64 on Debian 13, libcanberra0 on 12; the SVG plugins moved to qt6-svg-plugins
# with Qt 6.8), falling back to the older name where dpkg does not know the file.
function(pomari_package_of pattern fallback out)
  execute_process(COMMAND dpkg-query -S "${pattern}" OUTPUT_VARIABLE owners
                  RESULT_VARIABLE status ERROR_QUIET)
  set(owner ${fallback})
  if(status EQUAL 0 AND owners MATCHES "^([^:, ]+)")
    set(owner ${CMAKE_MATCH_1})
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()
set(runtime_depends)
foreach(entry "*/qt6/plugins/imageformats/libqsvg.so=libqt6svg6"
              "*/qt6/plugins/iconengines/libqsvgicon.so=libqt6svg6"
              "*/libsystemd.so.0=libsystemd0" "*/libcanberra.so.0=libcanberra0"
              "*/libgio-2.0.so.0=libglib2.0-0" "*/libsodium.so.23=libsodium23")
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 pattern)
  list(GET parts 1 fallback)
  pomari_package_of("${pattern}" ${fallback} owner)
  list(APPEND runtime_depends ${owner})
endforeach()
list(REMOVE_DUPLICATES runtime_depends)
list(JOIN runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
