# The Windows build's libraries, built once from Debian's sources into the build tree
# (build-deps) and found there; a rebuild, or a new configure of the same tree, reuses them.
set(VANTORIC_DEPS_DIR ${CMAKE_BINARY_DIR}/deps)
set(deps_script ${CMAKE_CURRENT_LIST_DIR}/build-deps)
file(SHA256 ${deps_script} deps_hash)
set(deps_stamp ${VANTORIC_DEPS_DIR}/stamp)
set(deps_built "")
if(EXISTS ${deps_stamp})
  file(READ ${deps_stamp} deps_built)
endif()
if(NOT deps_built STREQUAL deps_hash)
  message(STATUS "Building the Windows dependencies in ${VANTORIC_DEPS_DIR}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
            CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
            ${deps_script} ${VANTORIC_DEPS_DIR} ${CMAKE_TOOLCHAIN_FILE}
    RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "Building the Windows dependencies failed (${deps_script})")
  endif()
  file(WRITE ${deps_stamp} ${deps_hash})
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_script})
list(APPEND CMAKE_FIND_ROOT_PATH ${VANTORIC_DEPS_DIR})
list(APPEND CMAKE_PREFIX_PATH ${VANTORIC_DEPS_DIR})

# PCRE2, static, with its headers marked as a system's (their warnings are not ours).
add_library(vantoric_pcre2 STATIC IMPORTED GLOBAL)
set_target_properties(vantoric_pcre2 PROPERTIES
  IMPORTED_LOCATION ${VANTORIC_DEPS_DIR}/lib/libpcre2-8.a
  INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VANTORIC_DEPS_DIR}/include
  INTERFACE_INCLUDE_DIRECTORIES ${VANTORIC_DEPS_DIR}/include)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VANTORIC_DEPS_DIR}/include
  INTERFACE_INCLUDE_DIRECTORIES ${VANTORIC_DEPS_DIR}/include)
