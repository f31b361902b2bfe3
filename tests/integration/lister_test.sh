#!/bin/bash
# Drives pixmere-lister with the built plug-in: pictures shown, keys posted
# back to the host, Esc closing only a stand-alone Lister, refusals, full
# screen of the host's window.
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

# 9. Full screen (Alt+Enter) of the host's window. --log-window records the
# placement before each key and after the last: "window frame=X,Y WxH
# geometry=... state=... menubar=... statusbar=... plugin=... handle=... screen=...".
window_line() { grep '^window ' "$OUT/$1.rec" | sed -n "$2p"; }
field() { sed -n "s/.* $2=\([^ ]*\( [0-9]*x[0-9]*\)\?\).*/\1/p" <<<"$1"; }
line_no() { grep -n -m1 "$2" "$OUT/$1.rec" | cut -d: -f1; }
in_order() {   # name pattern... : each pattern's first line comes after the one before
  local name=$1 prev=0 n; shift
  for pattern in "$@"; do
    n=$(line_no "$name" "$pattern")
    [ -n "$n" ] && [ "$n" -gt "$prev" ] || return 1
    prev=$n
  done
}
#   name       what                                  options
fullscreen_cases=(
  "fs-normal|a normal window at its own place|--size 520x380 --position 70,50"
  "fs-max|a maximised window|--maximized"
)
for case in "${fullscreen_cases[@]}"; do
  IFS='|' read -r name what opts <<<"$case"
  # shellcheck disable=SC2086 # options split on purpose
  run "$name" $opts --log-window --keys Alt+Return,Alt+Return --screenshot "$OUT/$name.png" "$OUT/img/a.jpg"
  before=$(window_line "$name" 1) full=$(window_line "$name" 2) after=$(window_line "$name" 3)
  screen=$(field "$full" screen) handle=$(field "$full" handle)
  if [ -n "$full" ] && [ "$(field "$full" state)" = fullscreen ] && [ "$(field "$full" frame)" = "$screen" ] \
     && [ "$(field "$full" geometry)" = "$screen" ] && [ "${handle#* }" = "${screen#* }" ]; then
    pass "$what: Alt+Enter covers the screen ($screen)"
  else
    fail "$what: in full screen $full"
  fi
  if [ "$(field "$full" menubar)" = hidden ] && [ "$(field "$full" statusbar)" = hidden ] \
     && [ "$(field "$full" plugin)" = "0,0 ${handle#* }" ]; then
    pass "$what: host bars hidden, the plug-in fills the window"
  else
    fail "$what: bars and plug-in in full screen: $full"
  fi
  if [ -n "$before" ] && [ "$after" = "$before" ] && [ "$(field "$before" menubar)" = visible ]; then
    pass "$what: Alt+Enter again restores placement, state and bars"
  else
    fail "$what: before: $before / after: $after"
  fi
  in_order "$name" '^fullscreen enter menubar=hidden statusbar=hidden' '^fullscreen leave menubar=visible statusbar=visible' \
    && pass "$what: recorded entering, then leaving" || fail "$what: $(grep '^fullscreen' "$OUT/$name.rec" | tr '\n' ' ')"
done
[ "$(field "$(window_line fs-max 1)" state)" = maximized ] && pass "maximised window starts maximised" \
  || fail "maximised start: $(window_line fs-max 1)"

# In Quick View the file manager's window is never touched.
run fs-quick --quick-view --size 600x420 --position 30,20 --log-window --keys Alt+Return \
  --screenshot "$OUT/fs-quick.png" "$OUT/img/b.jpg"
if [ -n "$(window_line fs-quick 1)" ] && [ "$(window_line fs-quick 1)" = "$(window_line fs-quick 2)" ] \
   && ! grep -q '^fullscreen\|^state' "$OUT/fs-quick.rec"; then
  pass "Alt+Enter in Quick View changes nothing"
else
  fail "Alt+Enter in Quick View: $(tr '\n' ' ' <"$OUT/fs-quick.rec")"
fi

# N and digits in full screen: the window is given back before the host gets the key.
for key in N 3; do
  run "fs-key$key" --size 520x380 --position 70,50 --log-window --keys "Alt+Return,$key" \
    --screenshot "$OUT/fs-key$key.png" "$OUT/img/a.jpg"
  if in_order "fs-key$key" '^fullscreen enter' "^press $key" '^fullscreen leave' "^key $key" \
     && [ "$(window_line "fs-key$key" 3)" = "$(window_line "fs-key$key" 1)" ]; then
    pass "$key in full screen: full screen left, then the key posted"
  else
    fail "$key in full screen: $(tr '\n' ' ' <"$OUT/fs-key$key.rec")"
  fi
done
grep -q "ListLoadNextW $OUT/img/b.jpg 0" "$OUT/fs-keyN.rec" && pass "N in full screen loads the next file" \
  || fail "N in full screen: $(grep ListLoadNextW "$OUT/fs-keyN.rec")"

# Esc in full screen: the file manager keeps the size of a closing viewer, so
# the window is given back before it closes.
run fs-esc --size 520x380 --position 70,50 --keys Alt+Return,Esc --screenshot "$OUT/fs-esc.png" "$OUT/img/a.jpg"
in_order fs-esc '^fullscreen enter' '^press Esc' '^fullscreen leave' '^close' '^ListCloseWindow' \
  && pass "Esc in full screen: full screen left, then the window closed" \
  || fail "Esc in full screen: $(tr '\n' ' ' <"$OUT/fs-esc.rec")"

echo "$failures failure(s)"
[ "$failures" = 0 ]
