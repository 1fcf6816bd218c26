#!/usr/bin/env bash
# Builds the production configuration of the application (the compiled-in
# website) and starts it. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/fonts.sh
cmake -S . -B build-production -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-production -j "$(nproc)" --target ostrel-manager
exec build-production/ostrel-manager "$@"
