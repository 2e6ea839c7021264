# What `cmake --install` puts where on Windows, and the installer made of it with CPack's NSIS
# generator (`cpack -G NSIS` in the build directory; Debian's nsis package provides makensis).
#
# Installed layout, all in the install folder (%LOCALAPPDATA%\Programs\Vantoric Lab for the
# installer, which installs for the current user alone and needs no administrator rights):
#   vantoric-lab.exe, vantoric-redact.exe, vantoric-control-server.exe
#   vantoric-model-launcher.exe  (what the model server's scheduled task runs)
#   vantoric-lab.ico, copyright.txt
# The installer adds Uninstall.exe, a Start-menu shortcut, the uninstall entry of the user's
# "Apps" list and, when chosen, the start at logon (see NSIS.template.in).
block()
set(resources ${PROJECT_SOURCE_DIR}/resources)
set(programs vantoric-lab vantoric-redact vantoric-control-server vantoric-model-launcher)
install(TARGETS ${programs} RUNTIME DESTINATION .)
install(FILES ${resources}/icons/icon.ico DESTINATION . RENAME vantoric-lab.ico)
install(FILES ${resources}/copyright DESTINATION . RENAME copyright.txt)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "Vantoric Lab")
set(CPACK_PACKAGE_VENDOR "Vantoric Lab")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vantoric-lab-${PROJECT_VERSION}-win64-setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vantoric Lab")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY com.vantoric.lab)
set(CPACK_NSIS_PACKAGE_NAME "Vantoric Lab")
set(CPACK_NSIS_DISPLAY_NAME "Vantoric Lab")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_STRIP_FILES ON)
# Read by our NSIS.template.in, which CPack takes from the module path.
set(VANTORIC_NSIS_ICON ${resources}/icons/icon.ico)
set(CPACK_NSIS_VANTORIC_ICON ${VANTORIC_NSIS_ICON})
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
endblock()
