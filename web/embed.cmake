# Build step (cmake -P): pastes the shell's page-global names into the page scripts, writes the
# finished files to SCRIPT_DIR (the browser tests load them from there) and compiles the same
# bytes into OUTPUT_CPP as arrays behind vl::web::page_bridge_script() and friends.
#
# Inputs: SOURCE_DIR (web/), SCRIPT_DIR, OUTPUT_CPP.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ShellGlobals.cmake")
vantoric_read_shell_globals("${SOURCE_DIR}/shell_globals.json")

# file name | C++ function
set(assets
    "page-bridge.js|page_bridge_script"
    "privacy-guard.js|privacy_guard_template"
    "privacy-overlay.js|privacy_overlay_js"
    "index.html|index_html"
    "offline.html|offline_html")

set(cpp "// Generated from web/ by web/embed.cmake; do not edit.\n")
string(APPEND cpp "#include \"vantoric/web/assets.h\"\n\nnamespace vl::web {\nnamespace {\n\n")
set(functions "")
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 name)
  list(GET parts 1 function)

  # file(READ) as text drops carriage returns: a file without names to paste is copied
  # byte for byte, and one with names must not hold carriage returns.
  file(READ "${SOURCE_DIR}/${name}" text)
  set(source_text "${text}")
  # A line "// @include NAME" stands for the text of web/NAME, code that scripts share.
  string(REGEX MATCHALL "// @include [A-Za-z0-9._-]+" includes "${text}")
  foreach(directive IN LISTS includes)
    string(REPLACE "// @include " "" included "${directive}")
    file(READ "${SOURCE_DIR}/${included}" included_text)
    string(REPLACE "${directive}\n" "${included_text}" text "${text}")
  endforeach()
  foreach(key IN LISTS VANTORIC_SHELL_GLOBAL_KEYS)
    string(REPLACE "@${key}@" "${VANTORIC_SHELL_GLOBAL_${key}}" text "${text}")
  endforeach()
  string(REGEX MATCH "@[A-Za-z]+@" leftover "${text}")
  if(leftover)
    message(FATAL_ERROR "web/${name}: ${leftover} is not a name in web/shell_globals.json")
  endif()
  if(text STREQUAL source_text)
    file(COPY_FILE "${SOURCE_DIR}/${name}" "${SCRIPT_DIR}/${name}")
  else()
    file(READ "${SOURCE_DIR}/${name}" source_hex HEX)
    string(REGEX MATCH "^(..)*0d" has_cr "${source_hex}")
    if(has_cr)
      message(FATAL_ERROR "web/${name}: carriage returns are not kept in files with shell names")
    endif()
    file(WRITE "${SCRIPT_DIR}/${name}" "${text}")
  endif()

  # The bytes of the written file, so the program holds exactly what the tests load.
  file(READ "${SCRIPT_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND cpp "// web/${name}\nconst unsigned char k_${function}[${size}] = {\n    ${bytes}};\n\n")
  string(APPEND functions
         "std::string_view ${function}() {\n"
         "    return {reinterpret_cast<const char*>(k_${function}), sizeof k_${function}};\n}\n\n")
endforeach()
string(APPEND cpp "}  // namespace\n\n${functions}}  // namespace vl::web\n")

file(WRITE "${OUTPUT_CPP}" "${cpp}")
