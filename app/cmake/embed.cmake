# Compiles files into the program: run with cmake -P, it writes a header declaring one
# function per file and a source defining it, each returning the file's bytes.
#   -DHEADER=<path> -DSOURCE=<path> -DINCLUDE=<header as included> -DNAMESPACE=<ns>
#   -DENTRIES=<function>=<file>|<function>=<file>|...
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(decls "")
set(defs "")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND decls "std::string_view ${name}();\n")
  string(APPEND defs "namespace {\nconstexpr char k_${name}[] = {${bytes} '\\0'};\n}  // namespace\n"
                     "std::string_view ${name}() { return {k_${name}, ${size}}; }\n\n")
endforeach()

set(header "// Generated at build time from the files it names; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${decls}\n}  // namespace ${NAMESPACE}\n")
set(source "// Generated at build time; do not edit.\n#include \"${INCLUDE}\"\n\nnamespace ${NAMESPACE} {\n\n${defs}}  // namespace ${NAMESPACE}\n")

# Leave unchanged files alone so that nothing recompiles needlessly.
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
