# Files compiled into the program, through one build step (cmake/embed-files.cmake):
#
#   vantoric_embed(<name> NAMESPACE <ns> ENTRIES <function>=<file>...
#                  [PAGE_TEXTS NAMES <json> [RUNTIME_BLANKS <name>...] [SCRIPT_DIR <dir>]])
#
# writes vantoric/<folder>/<name>.h and .cpp under the build's generated folder (<folder> is the
# calling directory's name), one function per file returning its bytes, and sets
# <name>_SOURCES in the caller's scope for its target.
#
# PAGE_TEXTS marks the files as page texts, which the step finishes before it embeds them: a
# line "// @include FILE" stands for that file's text (a file beside the including one, code
# that scripts share), and every blank "@name@" is filled with the value of that member of the
# NAMES JSON file. The only blanks that may remain are the RUNTIME_BLANKS, which the program
# fills when it runs; each must stand inside a string literal ("@name@" or '@name@'). Any
# other blank fails the build. The finished texts are also written to SCRIPT_DIR, where the
# browser tests load exactly what the program holds.
set(VANTORIC_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed-files.cmake CACHE INTERNAL "")

function(vantoric_embed name)
  cmake_parse_arguments(ARG "PAGE_TEXTS" "NAMESPACE;NAMES;SCRIPT_DIR" "ENTRIES;RUNTIME_BLANKS"
                        ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/vantoric/${folder})
  set(depends ${VANTORIC_EMBED_SCRIPT})
  foreach(entry IN LISTS ARG_ENTRIES)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND depends "${file}")
    if(ARG_PAGE_TEXTS)
      # Files it may include: the scripts beside it.
      get_filename_component(dir "${file}" DIRECTORY)
      file(GLOB shared "${dir}/*.js")
      list(APPEND depends ${shared})
    endif()
  endforeach()
  set(outputs ${out_dir}/${name}.h ${out_dir}/${name}.cpp)
  set(text_args "")
  if(ARG_PAGE_TEXTS)
    list(APPEND depends ${ARG_NAMES})
    list(APPEND text_args -DNAMES=${ARG_NAMES} -DSCRIPT_DIR=${ARG_SCRIPT_DIR})
    string(REPLACE ";" "|" blanks "${ARG_RUNTIME_BLANKS}")
    list(APPEND text_args "-DRUNTIME_BLANKS=${blanks}")
  endif()
  string(REPLACE ";" "|" entries "${ARG_ENTRIES}")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND}
            -DHEADER=${out_dir}/${name}.h
            -DSOURCE=${out_dir}/${name}.cpp
            -DINCLUDE=vantoric/${folder}/${name}.h
            -DNAMESPACE=${ARG_NAMESPACE}
            "-DENTRIES=${entries}"
            ${text_args}
            -P ${VANTORIC_EMBED_SCRIPT}
    DEPENDS ${depends}
    COMMENT "Embedding ${name}"
    VERBATIM)
  set(${name}_SOURCES ${outputs} PARENT_SCOPE)
endfunction()
