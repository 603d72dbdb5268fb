# What `cmake --install` puts in place, under any prefix (besides the command and the tray
# program, installed where they are built): the publisher's tool, the bundle, the desktop
# entry and its AppStream metadata, the application icon for icon themes, and the man pages.

set(POMARI_APP_ID org.pomari.Pomari)
set(POMARI_SCREENSHOT_URL "${POMARI_HOMEPAGE}/docs"
    CACHE STRING "Address where the images of docs/ are published, for software centres")

install(TARGETS pomari-feed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${POMARI_BUNDLE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pomari)

# Desktop entry and AppStream metadata share the application id, so that software centres
# join them. Autostart entries keep their own name (see LoginItem).
install(FILES ${CMAKE_SOURCE_DIR}/resources/${POMARI_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/resources/${POMARI_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/metainfo/${POMARI_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/metainfo/${POMARI_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The application icon: the drawing itself, and bitmaps for the sizes that menus and panels ask
# for, which some of them take in preference to scalable icons. Named by the application's id:
# panels look the status symbols ("pomari-timer-symbolic") up with fallbacks that drop a dash at a
# time, and a theme icon named "pomari" would end every such lookup before the item's own icon
# theme path is searched (GNOME Shell's AppIndicator extension, Plasma).
set(POMARI_ICON ${CMAKE_SOURCE_DIR}/resources/icons/pomari.svg)
set(POMARI_ICON_NAME org.pomari.Pomari)
set(POMARI_ICON_SIZES 16 22 24 32 48 64 128 256)
install(FILES ${POMARI_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${POMARI_ICON_NAME}.svg)
add_executable(render-icon ${CMAKE_SOURCE_DIR}/tools/render-icon.cpp)
target_link_libraries(render-icon PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(render-icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(icon_pngs)
foreach(size IN LISTS POMARI_ICON_SIZES)
  list(APPEND icon_pngs ${CMAKE_BINARY_DIR}/icons/${size}.png)
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${POMARI_ICON_NAME}.png)
endforeach()
# A sanitized build of the tool may not fail the build over what Qt keeps until exit.
add_custom_command(
  OUTPUT ${icon_pngs}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:render-icon> ${POMARI_ICON} ${CMAKE_BINARY_DIR}/icons ${POMARI_ICON_SIZES}
  DEPENDS render-icon ${POMARI_ICON}
  COMMENT "Rendering the application icon as PNG"
  VERBATIM)
add_custom_target(pomari_icon_pngs ALL DEPENDS ${icon_pngs})

include(${CMAKE_SOURCE_DIR}/src/shell/Shell.cmake)

# Symbolic versions of the status item's symbols, for panels that recolour icons in their own
# text colour; they go into the bundle beside the colour drawings.
add_executable(symbolic-icon ${CMAKE_SOURCE_DIR}/tools/symbolic-icon.cpp)
target_link_libraries(symbolic-icon PRIVATE Qt6::Gui)
set_target_properties(symbolic-icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(symbolic_svgs)
foreach(symbol timer brain.head.profile pause.circle cup.and.saucer)
  set(out ${POMARI_BUNDLE_DIR}/icons/pomari-${symbol}-symbolic.svg)
  set(themed ${POMARI_BUNDLE_DIR}/icons/hicolor/scalable/status/pomari-${symbol}-symbolic.svg)
  # The top bar's extension carries its own copies.
  set(shell_copy ${POMARI_SHELL_DIR}/icons/pomari-${symbol}-symbolic.svg)
  add_custom_command(
    OUTPUT ${out} ${themed} ${shell_copy}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:symbolic-icon> ${CMAKE_SOURCE_DIR}/resources/icons/${symbol}.svg ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${out} ${themed}
    COMMAND ${CMAKE_COMMAND} -E copy ${out} ${shell_copy}
    DEPENDS symbolic-icon ${CMAKE_SOURCE_DIR}/resources/icons/${symbol}.svg
    COMMENT "Drawing the symbolic ${symbol}"
    VERBATIM)
  list(APPEND symbolic_svgs ${out})
endforeach()
add_custom_target(pomari_symbolic_icons ALL DEPENDS ${symbolic_svgs})

# Man pages, compressed the way Debian wants them (no name or time stamp in the gzip header,
# so that two builds give the same bytes).
file(GLOB POMARI_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/man/*.1)
set(man_gz)
foreach(page IN LISTS POMARI_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${gz}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND man_gz ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(pomari_man_pages ALL DEPENDS ${man_gz})

install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pomari)

# The control interface, for clients that generate their bindings from it.
install(FILES ${CMAKE_SOURCE_DIR}/resources/dbus/${POMARI_APP_ID}.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
