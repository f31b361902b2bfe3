#!/bin/bash
# scripts/register-doublecmd.sh: a new configuration, a second run (no
# duplicate), an existing configuration with another viewer (kept, Pixmere
# first), and the detect string written exactly.
# Usage: register_test.sh PIXMERE_LISTER PLUGIN OUTDIR
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
LISTER=$1 PLUGIN=$2 OUT=$3
REGISTER=$HERE/../../scripts/register-doublecmd.sh
rm -rf "$OUT"; mkdir -p "$OUT"
export QT_QPA_PLATFORM=offscreen
failures=0
check() { if "${@:2}"; then echo "PASS: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi; }
expected=$("$LISTER" --wlx "$PLUGIN" --detect-string 2>/dev/null)

"$REGISTER" "$OUT/new" "$PLUGIN" >/dev/null 2>&1
check "new configuration is valid XML" xmlstarlet val -q "$OUT/new/doublecmd.xml"
got=$(xmlstarlet sel -T -t -v "//WlxPlugin[Name='Pixmere']/DetectString" "$OUT/new/doublecmd.xml")
check "detect string written exactly" test "$got" = "$expected"
check "path written" test "$(xmlstarlet sel -T -t -v "//WlxPlugin[Name='Pixmere']/Path" "$OUT/new/doublecmd.xml")" = "$(readlink -f "$PLUGIN")"
"$REGISTER" "$OUT/new" "$PLUGIN" >/dev/null 2>&1
check "a second run does not duplicate the entry" test "$(xmlstarlet sel -T -t -v 'count(//WlxPlugin)' "$OUT/new/doublecmd.xml")" = 1

mkdir -p "$OUT/existing"
cat >"$OUT/existing/doublecmd.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <Behaviours><GoToRoot>False</GoToRoot></Behaviours>
  <Plugins><WlxPlugins><WlxPlugin Enabled="True"><Name>Other</Name><Path>/x/other.wlx</Path><DetectString>EXT="TXT"</DetectString></WlxPlugin></WlxPlugins></Plugins>
</doublecmd>
XML
"$REGISTER" "$OUT/existing" "$PLUGIN" >/dev/null 2>&1
x=$OUT/existing/doublecmd.xml
check "other settings kept" test "$(xmlstarlet sel -T -t -v '//Behaviours/GoToRoot' "$x")" = False
check "other viewer kept" test "$(xmlstarlet sel -T -t -v "count(//WlxPlugin[Name='Other'])" "$x")" = 1
check "Pixmere comes first" test "$(xmlstarlet sel -T -t -v '//WlxPlugin[1]/Name' "$x")" = Pixmere
check "no temporary file left" test "$(find "$OUT" -name '.doublecmd.xml.*' | wc -l)" = 0
echo "$failures failure(s)"
[ "$failures" = 0 ]
