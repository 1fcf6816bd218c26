# Precompiled headers: the standard library headers nearly every file
# includes are parsed once per target instead of once per file, which is most
# of an unoptimised build's time.
option(OSTREL_PRECOMPILE "Precompile the common headers of each target" ON)
set(OSTREL_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)

# ostrel_precompile(<target> [<header>...]): the common headers and the given ones.
function(ostrel_precompile target)
  if(OSTREL_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE ${OSTREL_PRECOMPILED_HEADERS} ${ARGN})
  endif()
endfunction()
