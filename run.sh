#!/usr/bin/env bash
# Installs what is missing, builds zenfo and starts the window program.
# It builds in build-run/, apart from test.sh's build/ (which turns warnings into errors and builds
# the tests), so that neither reconfigures the other's tree.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build-run -j 2
if [ -x build-run/ui/zenfo ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "zenfo: no display to open the window on; run it on a desktop (or under xvfb-run)." >&2
    echo "build-run/cli/zenfo-make makes albums without a window." >&2
    exit 1
  fi
  exec build-run/ui/zenfo "$@"
fi
echo "zenfo: the window program is not built yet; build-run/cli/zenfo-make makes albums from the command line."
