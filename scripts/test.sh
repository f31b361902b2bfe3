#!/bin/sh
# Installs what is missing, builds, and runs every test: the normal build, then
# the sanitizer build for the tests that look for memory errors.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"

BUILD_DIR=$ROOT/build "$ROOT/scripts/build.sh"
(cd "$ROOT/build" && ctest --output-on-failure -j2 --timeout 600)

BUILD_DIR=$ROOT/build-asan "$ROOT/scripts/build.sh" -DPIXMERE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
(cd "$ROOT/build-asan" && ctest --output-on-failure -j2 --timeout 900 -LE integration)
