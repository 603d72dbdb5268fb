# GNOME Shell's top-bar indicator, as an extension laid out in the build tree as it is installed
# (share/gnome-shell/extensions/<uuid>/), its symbols drawn with the bundle's.
#
# Shells before 45 load extensions as legacy modules, later ones as ES modules; one directory
# cannot serve both, so the build writes the kind the build machine's shell loads (ES modules
# where there is no shell to ask). A package is built on the release it is for.

set(POMARI_SHELL_DIR ${CMAKE_BINARY_DIR}/share/gnome-shell/extensions/${POMARI_SHELL_UUID})

if(NOT DEFINED POMARI_GNOME_SHELL_VERSION)
  find_program(GNOME_SHELL_PROGRAM gnome-shell)
  set(detected 48)
  if(GNOME_SHELL_PROGRAM)
    execute_process(COMMAND ${GNOME_SHELL_PROGRAM} --version OUTPUT_VARIABLE out
                    ERROR_QUIET TIMEOUT 20)
    if(out MATCHES "GNOME Shell ([0-9]+)")
      set(detected ${CMAKE_MATCH_1})
    endif()
  endif()
  set(POMARI_GNOME_SHELL_VERSION ${detected} CACHE STRING
      "Major version of the GNOME Shell the top-bar extension is built for")
endif()

set(shell_source ${CMAKE_SOURCE_DIR}/src/shell)
file(READ ${shell_source}/indicator.js indicator)
if(POMARI_GNOME_SHELL_VERSION LESS 45)
  set(POMARI_SHELL_VERSIONS "\"43\", \"44\"")
  set(entry ${shell_source}/extension-legacy.js)
else()
  set(POMARI_SHELL_VERSIONS "\"45\", \"46\", \"47\", \"48\"")
  set(entry ${shell_source}/extension.js)
  string(APPEND indicator "\nexport {PomariIndicator, countdownText, msUntilChange, plainLabel};\n")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${shell_source}/indicator.js)
file(WRITE ${POMARI_SHELL_DIR}/indicator.js "${indicator}")
configure_file(${entry} ${POMARI_SHELL_DIR}/extension.js COPYONLY)
configure_file(${shell_source}/metadata.json.in ${POMARI_SHELL_DIR}/metadata.json @ONLY)

install(DIRECTORY ${POMARI_SHELL_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions)
