#!/bin/bash
# Runs the Double Commander test with the built plug-in, registered with its
# own detect string.
# Usage: run-with-plugin.sh PIXMERE_LISTER PLUGIN OUTDIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
LISTER=$1 PLUGIN=$2 OUT=$3
DETECT_STRING=$(QT_QPA_PLATFORM=offscreen "$LISTER" --wlx "$PLUGIN" --detect-string)
export DETECT_STRING
exec "$HERE/run-doublecmd-test.sh" "$PLUGIN" "$OUT"
