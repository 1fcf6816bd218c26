# The window: its own library, so the core and its tests never link a display stack.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(OpenGL REQUIRED)

# The fonts are gathered by scripts/fonts.sh; they are embedded, not committed.
set(OSTREL_FONT_DIR "${CMAKE_SOURCE_DIR}/.fonts" CACHE PATH "Folder of the fonts the window embeds")
set(OSTREL_FONT_FILES
  manrope Manrope-Regular.ttf
  manrope-semibold Manrope-SemiBold.ttf
  space-grotesk SpaceGrotesk_700Bold.ttf
  plex-mono IBMPlexMono_400Regular.ttf
  dejavu-sans DejaVuSans.ttf
  dejavu-mono DejaVuSansMono.ttf)

# The icon is drawn as SVG and rendered to the 512 x 512 PNG the window uses.
add_executable(ostrel_render_icon tools/render_icon.cpp)
target_link_libraries(ostrel_render_icon PRIVATE PkgConfig::RSVG)
set(OSTREL_ICON_PNG "${CMAKE_BINARY_DIR}/generated/icon.png")
add_custom_command(OUTPUT ${OSTREL_ICON_PNG}
  COMMAND ostrel_render_icon ${CMAKE_SOURCE_DIR}/assets/icon.svg 512 ${OSTREL_ICON_PNG}
  DEPENDS ostrel_render_icon ${CMAKE_SOURCE_DIR}/assets/icon.svg VERBATIM)

set(OSTREL_RESOURCES "")
set(resource_pairs ${OSTREL_FONT_FILES})
list(LENGTH resource_pairs n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET resource_pairs ${i} key)
  list(GET resource_pairs ${j} file)
  if(NOT EXISTS "${OSTREL_FONT_DIR}/${file}")
    message(FATAL_ERROR "${OSTREL_FONT_DIR}/${file} is missing: run scripts/fonts.sh first")
  endif()
  list(APPEND OSTREL_RESOURCES ${key} "${OSTREL_FONT_DIR}/${file}")
endforeach()
foreach(logo lockup-square-brackets lockup-parentheses lockup-angle-brackets
    icon-square-brackets icon-parentheses icon-angle-brackets)
  list(APPEND OSTREL_RESOURCES ${logo}.svg "${CMAKE_SOURCE_DIR}/assets/logos/${logo}.svg")
endforeach()
list(APPEND OSTREL_RESOURCES icon.png "${OSTREL_ICON_PNG}")

# One assembler include per file keeps embedding instant whatever the size.
set(resource_source "${CMAKE_BINARY_DIR}/generated/resources.cpp")
set(body "// Generated: the files the window embeds.\n#include \"window/resources.hpp\"\n\n")
set(table "")
set(depends "")
list(LENGTH OSTREL_RESOURCES n)
math(EXPR last "${n} - 1")
set(index 0)
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET OSTREL_RESOURCES ${i} key)
  list(GET OSTREL_RESOURCES ${j} file)
  list(APPEND depends "${file}")
  string(APPEND body "asm(\".section .rodata\\n.balign 16\\n.global ostrel_res_${index}\\nostrel_res_${index}:\\n.incbin \\\"${file}\\\"\\n.global ostrel_res_${index}_end\\nostrel_res_${index}_end:\\n.previous\");\n")
  string(APPEND body "extern \"C\" const unsigned char ostrel_res_${index}[];\nextern \"C\" const unsigned char ostrel_res_${index}_end[];\n")
  string(APPEND table "    {\"${key}\", ostrel_res_${index}, ostrel_res_${index}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nnamespace ostrel::window::resources {\n\nstd::span<const std::uint8_t> get(std::string_view name) {\n  static const struct { std::string_view name; const unsigned char* begin; const unsigned char* end; } table[] = {\n${table}  };\n  for (const auto& r : table) {\n    if (r.name == name) return {r.begin, static_cast<std::size_t>(r.end - r.begin)};\n  }\n  return {};\n}\n\n}  // namespace ostrel::window::resources\n")
file(CONFIGURE OUTPUT ${resource_source} CONTENT "${body}" @ONLY)
set_source_files_properties(${resource_source} PROPERTIES OBJECT_DEPENDS "${depends}")

file(GLOB_RECURSE OSTREL_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER OSTREL_WINDOW_SOURCES INCLUDE REGEX "${OSTREL_WINDOW_REGEX}")
list(FILTER OSTREL_WINDOW_SOURCES EXCLUDE REGEX "/src/main\\.cpp$")
# The X11 headers define macros (Success, None, Status) that would rename
# whatever a unity batch compiles after them.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/window.cpp
  ${CMAKE_SOURCE_DIR}/src/window/screen.cpp ${CMAKE_SOURCE_DIR}/src/window/gl_context.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_library(ostrel_window STATIC ${OSTREL_WINDOW_SOURCES} ${resource_source})
target_link_libraries(ostrel_window PUBLIC ostrel_core PkgConfig::SDL2 PkgConfig::X11 PkgConfig::IMGUI PkgConfig::STB
  PkgConfig::GOBJECT OpenGL::GL ${CMAKE_DL_LIBS})
# The SVG renderer is loaded when the first SVG is drawn (platform/window/svg_library):
# its headers only, no link.
target_include_directories(ostrel_window SYSTEM PUBLIC ${RSVG_INCLUDE_DIRS})
# Debian's ImGui headers include their backends as <backends/...>.
target_include_directories(ostrel_window PUBLIC /usr/include/imgui)
