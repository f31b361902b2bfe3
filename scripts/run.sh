#!/bin/sh
# Builds Pixmere and shows an image in pixmere-lister. Without a display it
# runs on a virtual X server and writes a screenshot, printing its path.
# Usage: scripts/run.sh [IMAGE] [pixmere-lister options...]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

IMAGE=${1:-}
[ $# -gt 0 ] && shift
if [ -z "$IMAGE" ]; then
  # A small picture of our own: a colour gradient with a few shapes.
  IMAGE="$BUILD_DIR/sample/pixmere-sample.jpg"
  mkdir -p "$BUILD_DIR/sample"
  if [ ! -s "$IMAGE" ]; then
    convert -size 1200x800 gradient:'#1e3c72-#2a5298' \
      -fill '#f5c542' -draw 'circle 820,300 820,180' \
      -fill '#e94e3c' -draw 'rectangle 160,420 520,700' \
      -quality 92 "$IMAGE"
  fi
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/pixmere-lister" "$IMAGE" "$@"
fi

SHOT=${SHOT:-$BUILD_DIR/pixmere-screenshot.png}
xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
  "$BUILD_DIR/pixmere-lister" --size 1024x768 --delay 800 --screenshot "$SHOT" "$IMAGE" "$@" >/dev/null
echo "$SHOT"
