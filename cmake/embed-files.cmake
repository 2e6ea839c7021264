# Build step (cmake -P) of vantoric_embed() (cmake/Embed.cmake): writes HEADER and SOURCE, one
# function per entry returning the bytes of its file, page texts finished first.
#
# Inputs: HEADER, SOURCE, INCLUDE (the header as included), NAMESPACE,
#   ENTRIES=<function>=<file>|...; for page texts also NAMES (a JSON object of blank names and
#   their values), RUNTIME_BLANKS=<name>|... and SCRIPT_DIR.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
string(REPLACE "|" ";" RUNTIME_BLANKS "${RUNTIME_BLANKS}")

set(names "")
if(NAMES)
  file(READ "${NAMES}" names_json)
  string(JSON count LENGTH "${names_json}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${names_json}" ${i})
    string(JSON value GET "${names_json}" "${key}")
    list(APPEND names "${key}")
    set(name_${key} "${value}")
  endforeach()
endif()

# The page text of `file` with its includes pasted in and its build-time blanks filled; fails
# the build on a blank that is neither a name nor a run-time blank.
function(finish_page_text file out_var)
  file(READ "${file}" text)
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(file_name "${file}" NAME)
  # Included files may include others in turn, a few levels deep.
  foreach(level RANGE 4)
    string(REGEX MATCHALL "// @include [A-Za-z0-9._-]+" includes "${text}")
    if(NOT includes)
      break()
    elseif(level EQUAL 4)
      message(FATAL_ERROR "${file_name}: includes nested too deep: ${includes}")
    endif()
    foreach(directive IN LISTS includes)
      string(REPLACE "// @include " "" included "${directive}")
      file(READ "${dir}/${included}" included_text)
      string(REPLACE "${directive}\n" "${included_text}" text "${text}")
    endforeach()
  endforeach()
  foreach(key IN LISTS names)
    string(REPLACE "@${key}@" "${name_${key}}" text "${text}")
  endforeach()
  string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" blanks "${text}")
  foreach(blank IN LISTS blanks)
    string(REGEX REPLACE "^@(.*)@$" "\\1" blank_name "${blank}")
    if(NOT blank_name IN_LIST RUNTIME_BLANKS)
      message(FATAL_ERROR "${file_name}: ${blank} is neither a name of ${NAMES} nor a blank "
                          "the program fills (${RUNTIME_BLANKS})")
    endif()
  endforeach()
  foreach(blank_name IN LISTS RUNTIME_BLANKS)
    string(REGEX MATCHALL "(.|\n)@${blank_name}@(.|\n)" uses "${text}")
    foreach(use IN LISTS uses)
      if(NOT use MATCHES "^\"@${blank_name}@\"$" AND NOT use MATCHES "^'@${blank_name}@'$")
        message(FATAL_ERROR "${file_name}: @${blank_name}@ must stand inside a string literal")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The English texts that a page text shows through tr(), or holds marked with tr_noop() for a
# page that shows it later: each call passes one double-quoted string literal without escapes,
# tr("Try again") or tr("Downloaded {pct}%", values), so that the build and the catalogues'
# extraction read the same text. Fails the build on any other call (the definitions
# "function tr(" and "function tr_noop(", and a mention "tr()" aside).
function(page_text_ids text file_name out_var)
  # Semicolons would split CMake's lists: kept out of the way until the end.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  set(space "[ \t\r\n]*")
  string(REGEX MATCHALL "(function |[^A-Za-z0-9_$.])tr(_noop)?\\(${space}." calls "${text}")
  foreach(call IN LISTS calls)
    if(NOT call MATCHES "^function " AND NOT call MATCHES "[\")]$")
      message(FATAL_ERROR "${file_name}: tr() must be given one double-quoted string literal: ${call}")
    endif()
  endforeach()
  string(REGEX MATCHALL "[^A-Za-z0-9_$.]tr(_noop)?\\(${space}\"[^\"]*\"${space}." calls "${text}")
  set(ids "")
  foreach(call IN LISTS calls)
    if(NOT call MATCHES "[),]$" OR call MATCHES "\\\\")
      message(FATAL_ERROR "${file_name}: tr() must be given one string literal without escapes "
                          "(a typographic quote in place of an escaped one): ${call}")
    endif()
    string(REGEX REPLACE "^[^\"]*\"(.*)\"[^\"]*$" "\\1" id "${call}")
    list(APPEND ids "${id}")
  endforeach()
  list(REMOVE_DUPLICATES ids)
  set(${out_var} "${ids}" PARENT_SCOPE)
endfunction()

set(decls "")
set(defs "")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} function)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 file)
  set(bytes_file "${file}")
  set(text_ids "")
  if(SCRIPT_DIR)
    finish_page_text("${file}" text)
    get_filename_component(file_name "${file}" NAME)
    page_text_ids("${text}" "${file_name}" text_ids)
    get_filename_component(file_name "${file}" NAME)
    file(MAKE_DIRECTORY "${SCRIPT_DIR}")
    set(bytes_file "${SCRIPT_DIR}/${file_name}")
    file(READ "${file}" source_text)
    if(text STREQUAL source_text)
      # Nothing to finish: the bytes as they are (file(READ) as text would drop a CR).
      file(COPY_FILE "${file}" "${bytes_file}" ONLY_IF_DIFFERENT)
    else()
      file(READ "${file}" source_hex HEX)
      string(REGEX MATCH "^(..)*0d" has_cr "${source_hex}")
      if(has_cr)
        message(FATAL_ERROR "${file}: page texts with includes or blanks must not hold "
                            "carriage returns")
      endif()
      set(old "")
      if(EXISTS "${bytes_file}")
        file(READ "${bytes_file}" old)
      endif()
      if(NOT old STREQUAL text)
        file(WRITE "${bytes_file}" "${text}")
      endif()
    endif()
  endif()
  # The bytes of the file as written, so that the program holds exactly what the tests load.
  file(READ "${bytes_file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  get_filename_component(file_name "${file}" NAME)
  string(APPEND decls "// ${file_name}\nstd::string_view ${function}();\n")
  string(APPEND defs "// ${file_name}\nconst unsigned char k_${function}[${size}] = {\n    ${bytes}};\n\n")
  string(APPEND functions
         "std::string_view ${function}() {\n"
         "    return {reinterpret_cast<const char*>(k_${function}), sizeof k_${function}};\n}\n\n")
  if(SCRIPT_DIR)
    # The texts it shows through tr(), for the shell to translate.
    string(APPEND decls "std::span<const std::string_view> ${function}_texts();\n")
    if(text_ids)
      set(literals "")
      foreach(id IN LISTS text_ids)
        string(REPLACE "@SEMICOLON@" "\\073" id "${id}")
        string(APPEND literals "    \"${id}\",\n")
      endforeach()
      string(APPEND defs "const std::string_view k_${function}_texts[] = {\n${literals}};\n\n")
      string(APPEND functions "std::span<const std::string_view> ${function}_texts() {\n"
                              "    return k_${function}_texts;\n}\n\n")
    else()
      string(APPEND functions "std::span<const std::string_view> ${function}_texts() {\n"
                              "    return {};\n}\n\n")
    endif()
  endif()
endforeach()

string(CONCAT header "// Generated at build time from the files it names; do not edit.\n#pragma once\n\n"
           "#include <span>\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${decls}\n}  // namespace ${NAMESPACE}\n")
string(CONCAT source "// Generated at build time; do not edit.\n#include \"${INCLUDE}\"\n\n"
           "namespace ${NAMESPACE} {\nnamespace {\n\n${defs}}  // namespace\n\n${functions}"
           "}  // namespace ${NAMESPACE}\n")

# Unchanged files are left alone, so that nothing recompiles needlessly.
foreach(kind header source)
  string(TOUPPER ${kind} var)
  set(old "")
  if(EXISTS "${${var}}")
    file(READ "${${var}}" old)
  endif()
  if(NOT old STREQUAL "${${kind}}")
    file(WRITE "${${var}}" "${${kind}}")
  endif()
endforeach()
