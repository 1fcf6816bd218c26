# The compiled-in configuration and the trusted roots: each its own small
# library, so that one compiled core serves every build of the program (the
# one for the website, the ones for the local website) and only the test
# binaries can add a root.
#
# ostrel_compiled_config(<name> <website> <key-file> <ca-bundle> <version>)
# defines <name>_config (the website, the manifest key, the version, the
# legacy token prefix) and <name>_roots (the PEM roots).
function(ostrel_compiled_config name website key_file ca_bundle version)
  if(NOT website MATCHES "^https://")
    message(FATAL_ERROR "the website must be an https origin, got '${website}'")
  endif()
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "the build version must be numbers separated by dots, got '${version}'")
  endif()
  if(NOT OSTREL_LEGACY_TOKEN_PREFIX MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z]_$")
    message(FATAL_ERROR "OSTREL_LEGACY_TOKEN_PREFIX must be six lower-case letters and an underscore")
  endif()
  file(READ "${key_file}" OSTREL_MANIFEST_KEY_PEM)
  string(LENGTH "${OSTREL_MANIFEST_KEY_PEM}" key_length)
  if(NOT key_length EQUAL 113)
    message(FATAL_ERROR "${key_file} must hold a 113-character PEM public key")
  endif()
  file(READ "${ca_bundle}" OSTREL_CA_BUNDLE_PEM)
  if(OSTREL_CA_BUNDLE_PEM MATCHES "\\)ostrel_pem\"")
    message(FATAL_ERROR "${ca_bundle} holds the literal's delimiter")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}" "${ca_bundle}")
  set(OSTREL_WEBSITE "${website}")
  set(OSTREL_BUILD_VERSION "${version}")
  set(dir ${CMAKE_BINARY_DIR}/generated/${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/compiled_config.cpp.in ${dir}/compiled_config.cpp @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/compiled_roots.cpp.in ${dir}/compiled_roots.cpp @ONLY)
  # They take the core's headers but do not link it: a program names them
  # after the core, which refers to what they define.
  add_library(${name}_config STATIC ${dir}/compiled_config.cpp)
  add_library(${name}_roots STATIC ${dir}/compiled_roots.cpp)
  foreach(part config roots)
    target_include_directories(${name}_${part} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name}_${part} PRIVATE nlohmann_json::nlohmann_json)
  endforeach()
endfunction()
