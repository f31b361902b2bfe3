#!/bin/bash
# Drives pixmere-lister with the built plug-in: pictures shown, keys posted
# back to the host, Esc closing only a stand-alone Lister, refusals.
# Usage: lister_test.sh PIXMERE_LISTER PLUGIN OUTDIR
set -uo pipefail
LISTER=$1 PLUGIN=$2 OUT=$3
rm -rf "$OUT"; mkdir -p "$OUT/img" "$OUT/plugin"
cp "$PLUGIN" "$OUT/plugin/Pixmere.wlx64"     # its INI file stays in this folder
PLUGIN=$OUT/plugin/Pixmere.wlx64
export QT_QPA_PLATFORM=offscreen
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

convert -size 400x300 xc:'#d81e1e' -quality 95 "$OUT/img/a.jpg"
convert -size 400x300 xc:'#1e3cd2' -quality 95 "$OUT/img/b.jpg"
convert -size 400x300 xc:'#1eb43c' "$OUT/img/c.png"
printf 'no picture here\n' > "$OUT/img/d.jpg"

# Colour at a point of a screenshot as "r,g,b".
colour_at() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:
}
# near "r,g,b" "r,g,b": within 16 per channel
near() {
  local IFS=,; read -r r1 g1 b1 <<<"$1"; read -r r2 g2 b2 <<<"$2"
  local d1=$((r1 - r2)) d2=$((g1 - g2)) d3=$((b1 - b2))
  [ ${d1#-} -le 16 ] && [ ${d2#-} -le 16 ] && [ ${d3#-} -le 16 ]
}
expect_colour() {   # name shot x y expected
  local got; got=$(colour_at "$2" "$3" "$4" 2>/dev/null)
  if near "$got" "$5"; then pass "$1 ($got)"; else fail "$1: colour $got, expected $5"; fi
}
run() {   # name args... ; output in $OUT/$name.*
  local name=$1; shift
  timeout 60 "$LISTER" --wlx "$PLUGIN" --size 800x600 --delay 300 --record "$OUT/$name.rec" "$@" \
    >"$OUT/$name.out" 2>"$OUT/$name.err"
  echo $? >"$OUT/$name.rc"
}

# 1. The first picture, stand-alone.
run shown --screenshot "$OUT/shown.png" "$OUT/img/a.jpg"
[ "$(cat "$OUT/shown.rc")" = 0 ] && pass "stand-alone viewer starts" || fail "stand-alone exit code $(cat "$OUT/shown.rc")"
expect_colour "JPEG shown" "$OUT/shown.png" 400 250 "216,30,30"

# 2. N and P go back to the host, which steps with ListLoadNextW.
run steps --keys N,N,P --screenshot "$OUT/steps.png" "$OUT/img/a.jpg"
if [ "$(grep -c '^key N' "$OUT/steps.rec")" = 2 ] && grep -q '^key P' "$OUT/steps.rec"; then
  pass "N and P posted to the Lister"
else
  fail "posted keys: $(grep '^key' "$OUT/steps.rec" | tr '\n' ' ')"
fi
grep -q "ListLoadNextW $OUT/img/b.jpg 0" "$OUT/steps.rec" && pass "next file loaded into the same viewer" \
  || fail "ListLoadNextW of b.jpg: $(grep ListLoadNextW "$OUT/steps.rec" | tr '\n' ' ')"
expect_colour "after N,N,P the second file shows" "$OUT/steps.png" 400 250 "30,60,210"

# 3. A file the plug-in cannot show: ListLoadNextW fails, the host falls back.
run badnext --keys N,N,N --screenshot "$OUT/badnext.png" "$OUT/img/a.jpg"
grep -q "ListLoadNextW $OUT/img/d.jpg 1" "$OUT/badnext.rec" && pass "unreadable next file reported as error" \
  || fail "ListLoadNextW of d.jpg: $(grep ListLoadNextW "$OUT/badnext.rec" | tr '\n' ' ')"

# 4. Space steps through the viewer's own folder list: a.jpg b.jpg d.jpg c.png (extension, then name).
run space --keys Space,Space,Space --screenshot "$OUT/space.png" "$OUT/img/a.jpg"
expect_colour "Space three times shows the PNG" "$OUT/space.png" 400 250 "30,180,60"

# 5. Esc closes a stand-alone Lister.
run esc --keys Esc --screenshot "$OUT/esc.png" "$OUT/img/a.jpg"
if grep -q '^close' "$OUT/esc.rec" && grep -q '^ListCloseWindow' "$OUT/esc.rec" && [ ! -e "$OUT/esc.png" ]; then
  pass "Esc closes the stand-alone Lister"
else
  fail "Esc in stand-alone: $(tr '\n' ' ' <"$OUT/esc.rec")"
fi

# 6. In Quick View, Esc must never close the file manager's window.
run quick --quick-view --keys Esc --screenshot "$OUT/quick.png" "$OUT/img/b.jpg"
if grep -q '^key Esc' "$OUT/quick.rec" && ! grep -q '^close' "$OUT/quick.rec" && [ -s "$OUT/quick.png" ]; then
  pass "Esc in Quick View leaves the file manager open"
else
  fail "Esc in Quick View: $(tr '\n' ' ' <"$OUT/quick.rec")"
fi
expect_colour "Quick View shows the picture" "$OUT/quick.png" 600 250 "30,60,210"

# 7. Refusals: missing file and a text file named .jpg.
run missing --screenshot "$OUT/missing.png" "$OUT/img/none.jpg"
grep -q "ListLoadW .* refused" "$OUT/missing.rec" && [ "$(cat "$OUT/missing.rc")" = 1 ] \
  && pass "missing file refused" || fail "missing file: $(tr '\n' ' ' <"$OUT/missing.rec")"
run text --screenshot "$OUT/text.png" "$OUT/img/d.jpg"
grep -q "ListLoadW .* refused" "$OUT/text.rec" && pass "text named .jpg refused" || fail "text file not refused"

# 8. The settings were written back beside the library.
grep -q '^\[Pixmere Setup\]' "$OUT/plugin/Pixmere.ini" && pass "settings written on close" \
  || fail "no settings file beside the plug-in"

echo "$failures failure(s)"
[ "$failures" = 0 ]
