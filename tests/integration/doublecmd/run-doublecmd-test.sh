#!/bin/bash
# Drives Double Commander (doublecmd-qt) under Xvfb with a Lister plug-in and
# checks what a user would see: the stand-alone viewer (F3, Alt+Enter full
# screen, N, Right/Left, F, Ctrl+wheel, the pop-up menu, Esc), the pages of a
# TIFF (Page Down) and Quick View (Ctrl+Q, cursor move, Ctrl+Q).
#
# usage: run-doublecmd-test.sh PLUGIN_PATH OUTDIR
#   DETECT_STRING  detect string registered for the plug-in
#                  (default: EXT="JPG" | EXT="PNG" | EXT="TIF")
#   STEP_TIMEOUT   seconds to wait for each visible effect (default 8)
#   TOTAL_TIMEOUT  seconds before the whole run is given up (default 120)
#   KEEP_WORKDIR=1 keep the temporary config and image folder
# Needs: doublecmd-qt xvfb xdotool x11-utils imagemagick
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PLUGIN_PATH OUTDIR" >&2
  exit 2
fi
PLUGIN=$(readlink -f "$1")
OUTDIR=$2
DETECT_STRING=${DETECT_STRING:-'EXT="JPG" | EXT="PNG" | EXT="TIF"'}
STEP_TIMEOUT=${STEP_TIMEOUT:-8}
TOTAL_TIMEOUT=${TOTAL_TIMEOUT:-120}

for tool in doublecmd Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "FAIL: missing tool $tool" >&2; exit 2; }
done
[ -f "$PLUGIN" ] || { echo "FAIL: no plug-in at $1" >&2; exit 2; }
mkdir -p "$OUTDIR"
OUTDIR=$(readlink -f "$OUTDIR")
rm -f "$OUTDIR"/[0-9][0-9]-*.png

# Distinct colours of the three test pictures.
RED='#E01030'
BLUE='#1030E0'
GREEN='#20C040'
# The three pages of d.tif.
PAGE_COLOURS=('#E0A010' '#10A0A0' '#A010E0')
# Enough pixels of a colour to count as "the picture is shown".
MIN_PIXELS=30000
# Fewer than this means "that picture is gone".
MAX_STALE=3000
# The plug-in's name as shown by the host in the viewer's status bar: a solid
# black bar that only appears while the host shows the plug-in, not its own viewer.
MARK_NAME='████████████████'

WORK=$(mktemp -d /tmp/dctest.XXXXXX)
CFG=$WORK/config
IMG=$WORK/pictures
mkdir -p "$CFG" "$IMG" "$WORK/home"
XVFB_PID=
DC_PID=
WATCHDOG=
PASSED=0
FAILED=0

stop_pid() { # PID: TERM, then KILL after 5 s
  local i
  kill "$1" 2>/dev/null || return 0
  for ((i = 0; i < 25; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  kill -9 "$1" 2>/dev/null
}
cleanup() {
  set +e
  [ -n "$WATCHDOG" ] && kill "$WATCHDOG" 2>/dev/null
  [ -n "$DC_PID" ] && stop_pid "$DC_PID"
  [ -n "$XVFB_PID" ] && stop_pid "$XVFB_PID"
  { wait; } 2>/dev/null
  [ "${KEEP_WORKDIR:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAIL: run timed out after $TOTAL_TIMEOUT s"; echo "$PASSED passed, $((FAILED + 1)) failed"; exit 124' TERM

# Ends a hung run: a stuck X client returns once its server is gone.
(
  trap 'kill $nap 2>/dev/null; exit 0' TERM
  sleep "$TOTAL_TIMEOUT" & nap=$!
  wait $nap
  kill -TERM $$
  sleep 3
  for f in "$WORK"/*.pid; do [ -f "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null; done
) &
WATCHDOG=$!

pass() { echo "PASS: $*"; PASSED=$((PASSED + 1)); }
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
now_ms() { date +%s%3N; }
# Retries COMMAND until it succeeds or STEP_TIMEOUT runs out.
eventually() {
  local end=$(( $(now_ms) + STEP_TIMEOUT * 1000 ))
  while :; do
    "$@" && return 0
    [ "$(now_ms)" -ge "$end" ] && return 1
    sleep 0.25
  done
}
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }

# --- fixtures ---
convert -size 800x600 "xc:$RED" "$IMG/a.jpg"
convert -size 400x300 "xc:$BLUE" "$IMG/b.jpg"
convert -size 400x300 "xc:$GREEN" "$IMG/c.png"
convert -size 400x300 "${PAGE_COLOURS[@]/#/xc:}" -depth 8 -compress lzw "$IMG/d.tif"
cat >"$CFG/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <Plugins><WlxPlugins>
    <WlxPlugin Enabled="True">
      <Name>$MARK_NAME</Name>
      <Path>$(xml_escape "$PLUGIN")</Path>
      <DetectString>$(xml_escape "$DETECT_STRING")</DetectString>
    </WlxPlugin>
  </WlxPlugins></Plugins>
</doublecmd>
EOF

# --- X server on a free display (no window manager) ---
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$OUTDIR/xvfb.log" &
XVFB_PID=$!
echo "$XVFB_PID" >"$WORK/xvfb.pid"
eventually test -s "$WORK/display" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY
read -r SW SH < <(xdotool getdisplaygeometry)
SCREEN="${SW}x${SH}+0+0"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_CACHE_HOME=$WORK/home/.cache
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME || true

# --- helpers on the running host ---
DC_STATUS=
dc_alive() { # reaps doublecmd and keeps its status once it has gone
  [ -n "$DC_PID" ] || return 1
  kill -0 "$DC_PID" 2>/dev/null && return 0
  DC_STATUS=0
  { wait "$DC_PID" || DC_STATUS=$?; } 2>/dev/null
  DC_PID=
  echo "  doublecmd exited with status $DC_STATUS"
  return 1
}
main_window() { xdotool search --onlyvisible --name '^Double Commander' 2>/dev/null | head -n1; }
# The stand-alone viewer's title is the shown file's full name.
viewer_window() { xdotool search --onlyvisible --name "^$IMG/" 2>/dev/null | head -n1; }
no_viewer_window() { [ -z "$(viewer_window)" ]; }
viewer_closed() { no_viewer_window && dc_alive; }
has_main_window() { [ -n "$(main_window)" ]; }
has_viewer_window() { [ -n "$(viewer_window)" ]; }
# Sets GX GY GW GH to WINDOW's position and size.
read_geometry() { # WINDOW
  local key value
  GX='' GY='' GW='' GH=''
  while IFS='=' read -r key value; do
    case $key in X) GX=$value ;; Y) GY=$value ;; WIDTH) GW=$value ;; HEIGHT) GH=$value ;; esac
  done < <(xdotool getwindowgeometry --shell "$1" 2>/dev/null)
  [ -n "$GW" ] && [ -n "$GH" ]
}
geometry_of() { # WINDOW -> WxH+X+Y
  read_geometry "$1" && echo "${GW}x${GH}+${GX}+${GY}"
}
viewer_geometry_is() { local w; w=$(viewer_window); [ -n "$w" ] && [ "$(geometry_of "$w")" = "$1" ]; }
SHOT_NO=0
LAST_SHOT=
screenshot() { # NAME
  SHOT_NO=$((SHOT_NO + 1))
  LAST_SHOT=$(printf '%s/%02d-%s.png' "$OUTDIR" "$SHOT_NO" "$1")
  import -window root "$LAST_SHOT"
}
count_colour() { # IMAGE GEOMETRY COLOUR -> pixels near COLOUR
  convert "$1" -crop "$2" +repage -alpha off -fuzz 12% \
    -fill black +opaque "$3" -fill white -opaque "$3" \
    -format '%[fx:round(mean*w*h)]' info:
}
# Looks for the host's plug-in name bar: 8..22 consecutive rows that each hold a
# run of >= 100 black pixels, with rows above and below that do not.
has_name_bar() { # IMAGE GEOMETRY
  convert "$1" -crop "$2" +repage -alpha off -fuzz 15% \
    -fill white +opaque black -threshold 50% -compress none pbm:- |
    awk '
      NR == 1 { next }
      { for (i = 1; i <= NF; i++) tok[n++] = $i }
      END {
        w = tok[0]; h = tok[1]; p = 2; block = 0; found = 0
        for (y = 0; y < h; y++) {
          run = 0; best = 0
          for (x = 0; x < w; x++) {
            if (tok[p++] == 1) { run++; if (run > best) best = run } else run = 0
          }
          if (best >= 100) block++
          else { if (block >= 8 && block <= 22) found = 1; block = 0 }
        }
        exit found ? 0 : 1
      }'
}
# Takes screenshots until COLOUR shows in the region that REGION_FN prints.
wait_for_colour() { # NAME REGION_FN COLOUR
  local name=$1 region_fn=$2 colour=$3 end geo n
  end=$(( $(now_ms) + STEP_TIMEOUT * 1000 ))
  while :; do
    geo=$($region_fn || true)
    if [ -n "$geo" ]; then
      screenshot "$name"
      n=$(count_colour "$LAST_SHOT" "$geo" "$colour")
      if [ "$n" -ge "$MIN_PIXELS" ]; then
        echo "  $colour: $n pixels in $geo"
        return 0
      fi
    fi
    if [ "$(now_ms)" -ge "$end" ]; then
      echo "  $colour: ${n:-no} pixels in ${geo:-no region} ($LAST_SHOT)"
      return 1
    fi
    sleep 0.3
  done
}
pixel_colour() { # IMAGE X Y -> #RRGGBB
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 -format '#%[hex:u.p{0,0}]' info: | cut -c1-7
}
# Share of REGION (in %) whose pixels are near COLOUR in the last screenshot
# (unlike count_colour, right for black and white too).
share_of() { # REGION COLOUR
  local size=${1%%+*} far
  far=$(convert "$LAST_SHOT" -crop "$1" +repage -size "$size" "xc:$2" -alpha off \
    -metric AE -fuzz 12% -compare -format '%[distortion]' info:)
  echo $((100 - far * 100 / (${size%x*} * ${size#*x})))
}
at_least() { # PERCENT REGION COLOUR WHAT
  local got; got=$(share_of "$2" "$3")
  echo "  $4: $got % of $2 is $3"
  [ "$got" -ge "$1" ]
}
# Takes a screenshot NAME, then runs COMMAND on it (for eventually).
on_new_shot() { # NAME COMMAND...
  screenshot "$1"; shift
  "$@"
}
colour_gone() { # REGION COLOUR: in the last screenshot
  local n
  n=$(count_colour "$LAST_SHOT" "$1" "$2")
  echo "  $2: $n pixels left"
  [ "$n" -lt "$MAX_STALE" ]
}
# Takes screenshots until COLOUR has left the region that REGION_FN prints.
wait_for_gone() { # NAME REGION_FN COLOUR
  local end geo
  end=$(( $(now_ms) + STEP_TIMEOUT * 1000 ))
  while :; do
    screenshot "$1"
    geo=$($2 || true)
    [ -n "$geo" ] && colour_gone "$geo" "$3" && return 0
    [ "$(now_ms)" -ge "$end" ] && return 1
    sleep 0.3
  done
}
viewer_region() { local w; w=$(viewer_window); [ -n "$w" ] && geometry_of "$w"; }
viewer_status_region() { # bottom 22 rows of the viewer window
  local w
  w=$(viewer_window); [ -n "$w" ] && read_geometry "$w" || return 1
  echo "${GW}x22+${GX}+$((GY + GH - 22))"
}
# The first two panels of the plug-in's status bar (image info, then file and
# page position "4/4 (2/3)"), right above the host's status bar. The panels
# after them change width as they please.
position_panel_region() {
  local w
  w=$(viewer_window); [ -n "$w" ] && read_geometry "$w" || return 1
  echo "200x22+${GX}+$((GY + GH - 44))"
}
# Saves the position panel of the last screenshot as OUT and prints how many
# of its pixels differ from the one saved as REF.
position_panel_change() { # REF OUT
  convert "$LAST_SHOT" -crop "$(position_panel_region)" +repage "$2"
  compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | cut -d' ' -f1
}
position_panel_differs() { # REF OUT
  local n
  screenshot page-status
  n=$(position_panel_change "$1" "$2")
  echo "  $n pixels differ"; [ "$n" -ge 10 ]
}
position_panel_same() { # REF OUT
  local n
  screenshot page-status
  n=$(position_panel_change "$1" "$2")
  echo "  $n pixels differ"; [ "$n" -le 2 ]
}
main_region() { local w; w=$(main_window); [ -n "$w" ] && geometry_of "$w"; }
# Quick View opens in the right panel; its status bar sits near the bottom.
quickview_status_region() {
  local w
  w=$(main_window); [ -n "$w" ] && read_geometry "$w" || return 1
  echo "$((GW / 2))x100+$((GX + GW / 2))+$((GY + GH - 130))"
}
# Focuses the left file list (empty area below the entries) and puts the cursor
# on the Nth file (1 = a.jpg): Home is the ".." entry.
select_file() { # N
  local w i
  w=$(main_window); [ -n "$w" ] && read_geometry "$w" || return 1
  xdotool mousemove $((GX + GW / 4)) $((GY + 350)) click 1
  sleep 0.4
  xdotool key Home
  for ((i = 0; i < $1; i++)); do xdotool key Down; done
  sleep 0.2
}
plugin_mapped() { grep -qF "$PLUGIN" "/proc/$DC_PID/maps"; }
# Opens the viewer on the Nth file of the left panel.
open_viewer() { # N
  select_file "$1"
  xdotool key F3
  eventually has_viewer_window || return 1
  xdotool windowfocus "$(viewer_window)" 2>/dev/null || true
  sleep 0.2
}

# --- start the host ---
START=$(now_ms)
start_doublecmd() {
  doublecmd --config-dir="$CFG" --no-splash -L "$IMG" -R "$IMG" >"$OUTDIR/doublecmd.log" 2>&1 &
  DC_PID=$!
  echo "$DC_PID" >"$WORK/doublecmd.pid"
}
window_or_gone() { has_main_window || ! kill -0 "$DC_PID" 2>/dev/null; }
start_doublecmd
# Seen once: Qt could not open the fresh display and the host quit at once.
# That is no fault of the plug-in (not loaded yet); one more start.
STEP_TIMEOUT=15 eventually window_or_gone || true
if ! has_main_window && ! kill -0 "$DC_PID" 2>/dev/null; then
  wait "$DC_PID" 2>/dev/null || true
  mv "$OUTDIR/doublecmd.log" "$OUTDIR/doublecmd-first-start.log"
  echo "  doublecmd quit before showing its window (doublecmd-first-start.log); starting it again"
  start_doublecmd
fi
STEP_TIMEOUT=15 check "doublecmd main window appears" eventually has_main_window
has_main_window || { echo "$PASSED passed, $FAILED failed"; exit 1; }

# --- stand-alone viewer ---
echo "# F3 on a.jpg"
# The main window maps before its panels take input: retry the first keys.
sleep 0.5
for _ in 1 2 3; do
  select_file 1
  xdotool key F3
  STEP_TIMEOUT=3 eventually has_viewer_window && break
done
check "viewer window opens" has_viewer_window
if has_viewer_window; then
  xdotool windowfocus "$(viewer_window)" 2>/dev/null || true
  sleep 0.2
  check "plug-in shows a.jpg (red) in the viewer" wait_for_colour viewer-a viewer_region "$RED"
  check "host shows the plug-in, not its own viewer" has_name_bar "$LAST_SHOT" "$(viewer_status_region)"
  check "plug-in library is loaded by doublecmd" plugin_mapped

  echo "# Alt+Enter: full screen of the viewer window, and back"
  read_geometry "$(viewer_window)"
  WINDOWED="${GW}x${GH}+${GX}+${GY}"
  MENU_ROWS="$((GW / 2))x16+$((GX + GW / 2))+${GY}"   # right half of the menu bar: no titles there
  MENU_COLOUR=$(pixel_colour "$LAST_SHOT" $((GX + GW - 4)) $((GY + 4)))
  check "menu bar drawn before full screen" at_least 95 "$MENU_ROWS" "$MENU_COLOUR" "menu bar"
  xdotool key alt+Return
  check "Alt+Enter: the viewer window covers the screen ($SCREEN)" eventually viewer_geometry_is "$SCREEN"
  check "full screen shows the picture (red)" wait_for_colour viewer-fullscreen viewer_region "$RED"
  background=$(pixel_colour "$LAST_SHOT" 1 $((SH / 2)))
  # The info label sits at the top left; the menu bar would span the whole width.
  check "no menu bar in full screen: the top rows are the view's background" \
    eventually on_new_shot fullscreen-top at_least 99 "$((SW - 400))x24+400+0" "$background" "top rows"
  check "no status bars in full screen: the bottom rows are the view's background" \
    eventually on_new_shot fullscreen-bottom at_least 99 "${SW}x48+0+$((SH - 48))" "$background" "bottom rows"
  xdotool key alt+Return
  check "Alt+Enter again: the window is back at $WINDOWED" eventually viewer_geometry_is "$WINDOWED"
  check "red picture in the window again" wait_for_colour viewer-windowed viewer_region "$RED"
  check "menu bar drawn again" eventually on_new_shot viewer-menu-bar at_least 95 "$MENU_ROWS" "$MENU_COLOUR" "menu bar"
  check "host status bar back with the plug-in's name" has_name_bar "$LAST_SHOT" "$(viewer_status_region)"
  read_geometry "$(viewer_window)"
  xdotool mousemove $((GX + GW / 2)) $((GY + GH / 2)) click 2
  check "middle button: full screen" eventually viewer_geometry_is "$SCREEN"
  # Elsewhere, so that Qt does not take the two presses for a double click.
  xdotool mousemove_relative 40 40 click 2
  check "middle button again: back at $WINDOWED" eventually viewer_geometry_is "$WINDOWED"

  echo "# N: next file"
  xdotool key n
  check "plug-in shows b.jpg (blue) after N" wait_for_colour viewer-b viewer_region "$BLUE"
  check "a.jpg is no longer shown" colour_gone "$(viewer_region)" "$RED"
  check "host still shows the plug-in after N" has_name_bar "$LAST_SHOT" "$(viewer_status_region)"

  echo "# Right, Left: the viewer's own folder list"
  xdotool key Right
  check "Right shows c.png (green)" wait_for_colour viewer-c viewer_region "$GREEN"
  xdotool key Left
  check "Left shows b.jpg (blue) again" wait_for_colour viewer-b2 viewer_region "$BLUE"

  echo "# F: fit toggle, Ctrl+wheel: zoom"
  blue_before=$(count_colour "$LAST_SHOT" "$(viewer_region)" "$BLUE")
  xdotool key f
  sleep 0.6
  screenshot viewer-fit
  blue_fit=$(count_colour "$LAST_SHOT" "$(viewer_region)" "$BLUE")
  echo "  blue: $blue_before pixels before F, $blue_fit after"
  check "F stretches the small picture to the window" test "$blue_fit" -gt $((blue_before * 13 / 10))
  read_geometry "$(viewer_window)"
  xdotool mousemove $((GX + GW / 2)) $((GY + GH / 2))
  xdotool keydown ctrl click 5 keyup ctrl
  sleep 0.6
  screenshot viewer-zoom-out
  blue_zoomed=$(count_colour "$LAST_SHOT" "$(viewer_region)" "$BLUE")
  echo "  blue: $blue_zoomed pixels after Ctrl+wheel down"
  # One step down the zoom ladder (e.g. 129 % to 125 %).
  check "Ctrl+wheel zooms out" test "$blue_zoomed" -lt $((blue_fit * 98 / 100))

  echo "# right button: the pop-up menu"
  windows_before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l)
  xdotool click 3
  sleep 0.6
  windows_menu=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l)
  screenshot viewer-menu
  echo "  visible windows: $windows_before before, $windows_menu with the menu"
  check "right button opens the pop-up menu" test "$windows_menu" -gt "$windows_before"
  xdotool key Escape
  sleep 0.4
  check "Esc closes the menu, not the viewer" has_viewer_window

  echo "# Esc: close the viewer"
  xdotool key Escape
  check "viewer window closes on Esc" eventually viewer_closed
  screenshot after-esc
fi
check "doublecmd still runs after the viewer" dc_alive
check "doublecmd main window still exists" has_main_window

# --- a multi-page TIFF ---
echo "# F3 on d.tif: Page Down through its three pages"
if dc_alive && has_main_window; then
  check "viewer opens on d.tif" open_viewer 4
  if has_viewer_window; then
    check "page 1 shown (${PAGE_COLOURS[0]})" wait_for_colour tiff-page1 viewer_region "${PAGE_COLOURS[0]}"
    convert "$LAST_SHOT" -crop "$(position_panel_region)" +repage "$WORK/position1.png"
    for page in 2 3; do
      xdotool key Page_Down
      check "Page Down shows page $page (${PAGE_COLOURS[page - 1]})" \
        wait_for_colour "tiff-page$page" viewer_region "${PAGE_COLOURS[page - 1]}"
      check "page $((page - 1)) is gone" colour_gone "$(viewer_region)" "${PAGE_COLOURS[page - 2]}"
      check "the status bar's position panel changes for page $page" \
        eventually position_panel_differs "$WORK/position$((page - 1)).png" "$WORK/position$page.png"
    done
    xdotool key Page_Down
    check "Page Down on the last page wraps to page 1" wait_for_colour tiff-page1-again viewer_region "${PAGE_COLOURS[0]}"
    check "the position panel reads as on page 1 again" \
      eventually position_panel_same "$WORK/position1.png" "$WORK/position-wrapped.png"

    echo "# Esc in full screen, then F3: the host keeps the windowed size"
    xdotool key alt+Return
    check "Alt+Enter on the TIFF: full screen" eventually viewer_geometry_is "$SCREEN"
    xdotool key Escape
    check "Esc closes the viewer from full screen" eventually viewer_closed
    check "F3 again opens the viewer" open_viewer 1
    check "the new viewer window has the windowed placement ($WINDOWED)" eventually viewer_geometry_is "$WINDOWED"
    xdotool key Escape
    check "viewer closes on Esc" eventually viewer_closed
  fi
fi

# --- Quick View ---
echo "# Ctrl+Q on c.png"
if dc_alive && has_main_window; then
  select_file 3
  xdotool key ctrl+q
  check "Quick View shows c.png (green)" wait_for_colour quickview-c main_region "$GREEN"
  check "Quick View shows the plug-in, not the host's viewer" \
    has_name_bar "$LAST_SHOT" "$(quickview_status_region)"

  echo "# Up: previous file in the panel"
  xdotool key Up
  check "Quick View follows the cursor to b.jpg (blue)" wait_for_colour quickview-b main_region "$BLUE"
  check "c.png is no longer shown" colour_gone "$(main_region)" "$GREEN"

  echo "# Ctrl+Q: close Quick View"
  xdotool key ctrl+q
  check "Quick View picture is gone" wait_for_gone quickview-closed main_region "$BLUE"
  # shellcheck disable=SC2016 # expanded by eval
  check "plug-in name bar is gone" eval '! has_name_bar "$LAST_SHOT" "$(quickview_status_region)"'
  sleep 0.5
fi
check "doublecmd still runs after Quick View" dc_alive
check "doublecmd main window still exists after Quick View" has_main_window

echo "# SIGTERM: doublecmd quits with the plug-in loaded"
if dc_alive; then
  kill -TERM "$DC_PID"
  STEP_TIMEOUT=10 eventually eval '! dc_alive' || true
  if dc_alive; then
    fail "doublecmd quits on SIGTERM (still running after 10 s)"
  else
    check "doublecmd exits cleanly (status $DC_STATUS)" test "$DC_STATUS" -eq 0
  fi
fi

echo "# took $(( ($(now_ms) - START) / 1000 )) s; screenshots in $OUTDIR"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
