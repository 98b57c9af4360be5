#!/usr/bin/env bash
# Builds the Debian package from the tree in one step: a Release build for
# /usr without tests or benchmarks, packaged by CPack (stripped programs).
# Prints the package's absolute path last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${CUPTALLY_PACKAGE_BUILD:-build-pkg}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCUPTALLY_TESTS=OFF -DCUPTALLY_BENCH=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
echo "$PWD/$build/cuptally_${version}_$(dpkg --print-architecture).deb"
