# Installed forms of the program on Linux: the per-user installer (target linux-installer, which
# makes bin/Ambrel-Setup-<version>.run) and a Debian package for system-wide installs (cpack -G DEB).
if(AMBREL_PLATFORM STREQUAL "win32" OR NOT TARGET ambrel OR NOT TARGET ambrel-supervise)
  return()
endif()

set(_linux ${CMAKE_SOURCE_DIR}/packaging/linux)
set(AMBREL_INSTALLER ${CMAKE_BINARY_DIR}/bin/Ambrel-Setup-${PROJECT_VERSION}.run)
add_custom_command(OUTPUT ${AMBREL_INSTALLER}
  COMMAND ${_linux}/make-installer --program $<TARGET_FILE:ambrel> --supervisor $<TARGET_FILE:ambrel-supervise>
          --resources ${CMAKE_SOURCE_DIR}/resources --version ${PROJECT_VERSION} --out ${AMBREL_INSTALLER}
  DEPENDS ambrel ambrel-supervise ${_linux}/make-installer ${_linux}/install.sh ${_linux}/uninstall.sh
          ${_linux}/procs.sh ${_linux}/installer-head.sh
  COMMENT "Linux installer ${AMBREL_INSTALLER}")
add_custom_target(linux-installer DEPENDS ${AMBREL_INSTALLER})

# The package: the same layout under /usr/lib/ambrel, a launcher in /usr/bin, and a mark that
# tells the program its updates come with the system's packages.
set(_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg})
file(WRITE ${_pkg}/ambrel "#!/bin/sh\nexec /usr/lib/ambrel/ambrel-supervise \"$@\"\n")
file(WRITE ${_pkg}/packaged "")
install(TARGETS ambrel ambrel-supervise RUNTIME DESTINATION lib/ambrel)
install(PROGRAMS ${_pkg}/ambrel DESTINATION bin)
install(FILES ${_pkg}/packaged ${_linux}/procs.sh DESTINATION lib/ambrel)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION lib/ambrel/resources)
install(FILES ${_linux}/ambrel.desktop DESTINATION share/applications)
foreach(size 48 128 256)
  install(FILES ${_linux}/icons/ambrel-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ambrel.png)
endforeach()
install(FILES ${_linux}/icons/ambrel.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ambrel)
set(CPACK_PACKAGE_VENDOR "Ambrel")
set(CPACK_PACKAGE_CONTACT "Ambrel <support@ambrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hold-to-talk voice typing")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan cannot see them: Qt's X11 platform plugin, the sound
# server the microphone reaches through ALSA, the keyring behind the Secret Service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libasound2-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, gnome-keyring")
# Removal closes every user's running copy and its login start entry; purge deletes the data folders.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_linux}/deb/prerm;${_linux}/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
