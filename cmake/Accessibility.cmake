# The accessibility bridge: ATK objects published over AT-SPI. Window code,
# so it stays out of the core.
pkg_check_modules(ATK REQUIRED IMPORTED_TARGET atk atk-bridge-2.0)
file(GLOB OSTREL_ACCESSIBILITY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/window/accessibility*.cpp)
add_library(ostrel_accessibility STATIC ${OSTREL_ACCESSIBILITY_SOURCES})
target_link_libraries(ostrel_accessibility PUBLIC ostrel_core PkgConfig::ATK)

# What the accessibility test program and the frame benchmark draw with.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
find_package(OpenGL REQUIRED)
