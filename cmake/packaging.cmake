# What `cmake --install` puts where, and the Debian package made of it (`cpack --preset default`
# after a build of the default preset, or `cpack -G DEB` in a build directory).
#
# Installed layout, relative to the prefix (/usr in the package):
#   bin/vantoric-lab, bin/vantoric-redact, bin/vantoric-control-server
#   share/applications/com.vantoric.lab.desktop
#   share/icons/hicolor/<size>/apps/com.vantoric.lab.{png,svg}  (the program's tray icon is
#       the 256x256 one, found from bin/ as ../share/icons/...)
#   share/metainfo/com.vantoric.lab.metainfo.xml
#   share/locale/<language>/LC_MESSAGES/vantoric-lab.mo  (the program's translations)
#   share/man/man1/<program>.1.gz, share/man/<language>/man1/vantoric-lab.1.gz
#   share/doc/vantoric-lab/copyright, changelog.gz
include(GNUInstallDirs)

block()
set(VANTORIC_PACKAGE_NAME vantoric-lab)
set(VANTORIC_APP_ID com.vantoric.lab)
set(resources ${PROJECT_SOURCE_DIR}/resources)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${VANTORIC_PACKAGE_NAME})

set(programs vantoric-lab vantoric-redact vantoric-control-server)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped programs lose the compiler's notes in .comment too, as Debian strips them.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${programs})
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# The desktop entry and the AppStream metadata carry every language's texts (msgfmt merges
# them in from po/), and each language gets the manual page of vantoric-lab (po4a); po/ holds
# the only copy of the translations.
find_program(VANTORIC_PO4A po4a REQUIRED)
set(translated ${CMAKE_BINARY_DIR}/translated)
set(po_files ${PROJECT_SOURCE_DIR}/po/LINGUAS)
foreach(language IN LISTS VANTORIC_LANGUAGES)
  list(APPEND po_files ${PROJECT_SOURCE_DIR}/po/${language}.po)
endforeach()
foreach(kind desktop xml)
  set(name ${VANTORIC_APP_ID}.desktop)
  if(kind STREQUAL "xml")
    set(name ${VANTORIC_APP_ID}.metainfo.xml)
  endif()
  add_custom_command(
    OUTPUT ${translated}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${translated}
    COMMAND ${VANTORIC_MSGFMT} --${kind} --template=${resources}/${name}
            -d ${PROJECT_SOURCE_DIR}/po -o ${translated}/${name}
    DEPENDS ${resources}/${name} ${po_files}
    VERBATIM)
  list(APPEND translated_files ${translated}/${name})
endforeach()
string(REPLACE ";" " " po4a_languages "${VANTORIC_LANGUAGES}")
set(po4a_config "[po4a_langs] ${po4a_languages}\n")
string(APPEND po4a_config
       "[po4a_paths] ${PROJECT_SOURCE_DIR}/po/vantoric-lab.pot "
       "$lang:${PROJECT_SOURCE_DIR}/po/$lang.po\n"
       "[type: man] ${resources}/man/vantoric-lab.1 $lang:${translated}/man/$lang/vantoric-lab.1\n")
file(WRITE ${CMAKE_BINARY_DIR}/po4a.cfg "${po4a_config}")
set(translated_pages "")
foreach(language IN LISTS VANTORIC_LANGUAGES)
  list(APPEND translated_pages ${translated}/man/${language}/vantoric-lab.1)
endforeach()
add_custom_command(
  OUTPUT ${translated_pages}
  COMMAND ${VANTORIC_PO4A} --no-update --keep 0 --master-charset UTF-8
          --localized-charset UTF-8 ${CMAKE_BINARY_DIR}/po4a.cfg
  DEPENDS ${resources}/man/vantoric-lab.1 ${po_files}
  VERBATIM)
install(FILES ${translated}/${VANTORIC_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${translated}/${VANTORIC_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(language IN LISTS VANTORIC_LANGUAGES)
  install(FILES ${VANTORIC_LOCALE_DIR}/${language}/LC_MESSAGES/vantoric-lab.mo
          DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
foreach(size 16 32 48 64 128)
  install(FILES ${resources}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VANTORIC_APP_ID}.png)
endforeach()
install(FILES ${resources}/icons/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${VANTORIC_APP_ID}.png)
install(FILES ${resources}/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VANTORIC_APP_ID}.svg)

# Manual pages and the changelog are installed compressed as Debian has them: gzip at its
# best compression, without a name or time stamp in the header.
find_program(VANTORIC_GZIP gzip REQUIRED)
set(compressed_dir ${CMAKE_BINARY_DIR}/compressed)
set(compressed_files "")
function(vantoric_compressed source name)
  add_custom_command(
    OUTPUT ${compressed_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${compressed_dir}/${name}
    COMMAND ${VANTORIC_GZIP} -9nf ${compressed_dir}/${name}
    DEPENDS ${source}
    VERBATIM)
  set(compressed_files ${compressed_files} ${compressed_dir}/${name}.gz PARENT_SCOPE)
endfunction()

foreach(page vantoric-lab vantoric-redact vantoric-control-server)
  vantoric_compressed(${resources}/man/${page}.1 ${page}.1)
  install(FILES ${compressed_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
foreach(language IN LISTS VANTORIC_LANGUAGES)
  vantoric_compressed(${translated}/man/${language}/vantoric-lab.1 vantoric-lab.${language}.1)
  install(FILES ${compressed_dir}/vantoric-lab.${language}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/${language}/man1 RENAME vantoric-lab.1.gz)
endforeach()
vantoric_compressed(${resources}/changelog changelog)
add_custom_target(vantoric_compressed_docs ALL DEPENDS ${compressed_files} ${translated_files})
install(FILES ${compressed_dir}/changelog.gz ${resources}/copyright DESTINATION ${doc_dir})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VANTORIC_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantoric Lab")
set(CPACK_PACKAGE_CONTACT "Vantoric Lab <packages@vantoric.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vantoric Lab Desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantoric Lab shows an AI web application in a window of its own and adds a
local privacy layer: text that the page is about to send to an AI is scanned
for sensitive values (PEM key blocks, seed phrases, API keys and bearer
tokens, hexadecimal keys, wallet addresses, password assignments, e-mail
addresses, phone numbers and IPv4 addresses), and each value is replaced by a
numbered tag such as [EMAIL_1]. The tags are remembered per session, in memory
only, and the values are put back into the AI's answer.

The program lives in the desktop's tray. Beside its window it runs a loopback
control server for the page's scripts and a local model runtime that can
download a language model and anonymise text with it.

The package also holds vantoric-redact, which anonymises text files with the
same detectors on the command line, and vantoric-control-server, which runs
the control server on its own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The package's directories are 0755 whatever the umask of the build (its files have their
# modes from the install rules).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
endblock()
