# Every header compiles on its own: a file that includes it first must not
# depend on what some other header happened to bring in before. A unity
# batch hides such a header, so the test builds compile each one alone, as
# a translation unit of its own that includes it twice (a missing include
# guard shows too), with the compile flags of `target`, whose code includes
# it. The units are objects rather than syntax checks so that ninja rebuilds
# only those whose header or its includes changed; compiling one
# unoptimised costs what checking its syntax does.
#
#   ostrel_check_headers(NAME TARGET ROOT DIR)
#
# checks every *.hpp under DIR, included as its path under ROOT (an include
# folder of TARGET), as the object library NAME, built with the rest.
function(ostrel_check_headers name target root dir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.hpp)
  set(sources "")
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${root} ${header})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}/${relative}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${relative}\"\n#include \"${relative}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PRIVATE ${target})
  target_compile_options(${name} PRIVATE -O0 -g0)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()
