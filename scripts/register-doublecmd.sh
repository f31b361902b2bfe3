#!/bin/bash
# Registers Pixmere as a viewer (Lister) plug-in in a Double Commander
# configuration folder. Close Double Commander first: it rewrites its
# configuration when it exits.
# Usage: scripts/register-doublecmd.sh [CONFIG_DIR] [PLUGIN]
#   CONFIG_DIR  default ~/.config/doublecmd
#   PLUGIN      default build/Pixmere.wlx64 of this tree
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CFG=${1:-$HOME/.config/doublecmd}
PLUGIN=$(readlink -f "${2:-$ROOT/build/Pixmere.wlx64}")
LISTER=$(dirname "$PLUGIN")/pixmere-lister
[ -x "$LISTER" ] || LISTER=$ROOT/build/pixmere-lister
[ -f "$PLUGIN" ] || { echo "no plug-in at $PLUGIN (build it with scripts/build.sh)" >&2; exit 1; }
command -v xmlstarlet >/dev/null || { echo "xmlstarlet is needed (apt-get install xmlstarlet)" >&2; exit 1; }

DETECT=$(QT_QPA_PLATFORM=offscreen "$LISTER" --wlx "$PLUGIN" --detect-string)
[ -n "$DETECT" ] || { echo "cannot read the plug-in's detect string" >&2; exit 1; }
mkdir -p "$CFG"
XML=$CFG/doublecmd.xml
if [ ! -s "$XML" ]; then
  cat >"$XML" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
</doublecmd>
XML
fi

TMP=$(mktemp "$CFG/.doublecmd.xml.XXXXXX")
trap 'rm -f "$TMP"' EXIT
cp "$XML" "$TMP"
ed() { xmlstarlet ed -L "$@" "$TMP"; }
[ "$(xmlstarlet sel -t -v 'count(/doublecmd/Plugins)' "$TMP")" = 0 ] && ed -s /doublecmd -t elem -n Plugins
[ "$(xmlstarlet sel -t -v 'count(/doublecmd/Plugins/WlxPlugins)' "$TMP")" = 0 ] && ed -s /doublecmd/Plugins -t elem -n WlxPlugins
ed -d "/doublecmd/Plugins/WlxPlugins/WlxPlugin[Name='Pixmere']"
# First in the list, so it wins over other viewers of the same files.
if [ "$(xmlstarlet sel -t -v 'count(/doublecmd/Plugins/WlxPlugins/WlxPlugin)' "$TMP")" = 0 ]; then
  ed -s /doublecmd/Plugins/WlxPlugins -t elem -n WlxPluginNew
else
  ed -i '/doublecmd/Plugins/WlxPlugins/WlxPlugin[1]' -t elem -n WlxPluginNew
fi
NEW=/doublecmd/Plugins/WlxPlugins/WlxPluginNew
# xmlstarlet reads these values as XML text: escape the markup characters.
escape() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
ed -s "$NEW" -t attr -n Enabled -v True \
   -s "$NEW" -t elem -n Name -v Pixmere \
   -s "$NEW" -t elem -n Path -v "$(escape "$PLUGIN")" \
   -s "$NEW" -t elem -n DetectString -v "$(escape "$DETECT")" \
   -r "$NEW" -v WlxPlugin
got=$(xmlstarlet sel -T -t -v "/doublecmd/Plugins/WlxPlugins/WlxPlugin[Name='Pixmere']/DetectString" "$TMP")
[ "$got" = "$DETECT" ] || { echo "could not write the plug-in entry into $XML" >&2; exit 1; }
mv "$TMP" "$XML"
trap - EXIT
echo "Pixmere registered in $XML"
