# The accessibility bridge (src/window/accessibility.cpp) publishes
# the window's widgets as ATK objects over AT-SPI.
pkg_check_modules(ATK REQUIRED IMPORTED_TARGET atk atk-bridge-2.0)
target_link_libraries(ostrel_window PUBLIC PkgConfig::ATK)
