#!/usr/bin/env bash
# Takes the README's pictures of zenfo at work, under a virtual X display with a window manager:
# a user's folder of summer photos (/home/user/Pictures/夏休み) is chosen in the window, a title
# and a description are typed, the album is made, and the index opens in the browser. Saves the
# window (title bar included) as OUTPUT_DIR/screenshot.png and the browser window showing the
# album as OUTPUT_DIR/album.png.
#   scripts/screenshot.sh [ZENFO [OUTPUT_DIR]]
# ZENFO defaults to build-run/ui/zenfo (built first when missing), OUTPUT_DIR to docs/.
# The user's home is an empty file system mounted on /home in a mount namespace of the script's
# own, so the pictures show an ordinary path and nothing of the machine's own /home is touched.
# As root the programs run as the user nobody, so the browser keeps its sandbox. They run under
# the locale of the people zenfo is made for, ja_JP.UTF-8 (made for the run with localedef when
# the system lacks it), started in the user's home as from the applications menu.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${ZENFO_SCREENSHOT_INSIDE:-}" ]; then
  source scripts/packages.sh
  scripts/deps.sh "${SCREENSHOT_PACKAGES[@]}"
  zenfo="${1:-build-run/ui/zenfo}"
  output_dir="${2:-docs}"
  if [ ! -x "$zenfo" ]; then
    scripts/deps.sh "${BUILD_PACKAGES[@]}"
    cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
    cmake --build build-run --target zenfo -j 2
    zenfo=build-run/ui/zenfo
  fi
  mkdir -p "$output_dir"
  export ZENFO_SCREENSHOT_INSIDE=1
  namespace=(unshare --mount --propagation private)
  [ "$(id -u)" -ne 0 ] && namespace=(unshare --map-root-user --mount --propagation private)
  exec "${namespace[@]}" "$0" "$(realpath "$zenfo")" "$(realpath "$output_dir")"
fi

zenfo="$1"
output_dir="$2"
work="$(mktemp -d)"
chmod 755 "$work"
xvfb_pid=""
wm_pid=""
zenfo_pid=""
cleanup() {
  [ -n "$zenfo_pid" ] && kill "$zenfo_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
die() {
  echo "screenshot: $*" >&2
  exit 1
}

# The user's home on a file system of its own.
mount -t tmpfs -o mode=755 zenfo-home /home
home=/home/user
photos="$home/Pictures/夏休み"
mkdir -p "$photos"

# Summer photos, drawn: a texture of fractal noise in two colours, shapes, and a little grain.
texture() {
  echo "( -size $1 plasma:fractal -colorspace gray -colorspace sRGB -blur 0x1 +level-colors $2,$3 )"
}
burst() {  # burst X Y R: the rays of a firework
  awk -v cx="$1" -v cy="$2" -v r="$3" 'BEGIN { for (a = 0; a < 360; a += 20)
    printf " line %d,%d %d,%d", cx, cy, cx + r * cos(a * 3.14159 / 180), cy + r * sin(a * 3.14159 / 180) }'
}
grain=(-attenuate 0.3 +noise Gaussian -quality 92)
# shellcheck disable=SC2046  # each texture is several words by design
{
  convert -size 800x600 gradient:'#4a90d9'-'#dff1ff' \
    $(texture 800x140 '#15577f' '#3aa0e0') -geometry +0+300 -composite \
    $(texture 800x160 '#cdb682' '#f1e3b8') -geometry +0+440 -composite \
    -fill '#fff6c0' -draw 'circle 640,110 640,160' "${grain[@]}" "$photos/IMG_0801.JPG"
  convert -size 800x600 gradient:'#87ceeb'-'#ffffff' \
    -fill '#5a7d4f' -draw 'polygon 0,600 0,380 180,220 330,360 480,180 640,330 800,260 800,600' \
    -fill '#f5f5f5' -draw 'polygon 455,210 480,180 505,210 490,220 470,215' \
    $(texture 800x200 '#2f5e1a' '#86c34f') -geometry +0+400 -composite "${grain[@]}" \
    "$photos/IMG_0802.JPG"
  convert $(texture 800x600 '#7a5030' '#c49a6c') -type TrueColor \
    -fill '#2d6a2d' -draw 'circle 400,330 400,90' -fill '#e8f5c8' -draw 'circle 400,330 400,105' \
    -fill '#e63946' -draw 'circle 400,330 400,115' -fill black \
    -draw 'ellipse 350,260 6,10 0,360' -draw 'ellipse 450,280 6,10 0,360' \
    -draw 'ellipse 400,380 6,10 0,360' -draw 'ellipse 320,360 6,10 0,360' \
    -draw 'ellipse 480,360 6,10 0,360' "${grain[@]}" "$photos/IMG_0803.JPG"
  convert -size 600x800 gradient:'#9bd3f5'-'#e6f7ff' \
    $(texture 600x420 '#c98a1a' '#f7d154') -geometry +0+380 -composite \
    -fill '#3a5a40' -draw 'rectangle 296,200 304,500' -fill '#ffbe0b' \
    -draw 'circle 300,200 300,260' -fill '#6b3e26' -draw 'circle 300,200 300,225' \
    "${grain[@]}" "$photos/IMG_0804.JPG"
  convert -size 800x600 gradient:'#2b1055'-'#ff8c42' \
    $(texture 800x200 '#0b1a30' '#3a5f8a') -geometry +0+400 -composite \
    -fill '#ffd166' -draw 'circle 400,400 400,470' "${grain[@]}" "$photos/IMG_0805.JPG"
  convert -size 800x600 gradient:'#030b1f'-'#0b1d3a' -strokewidth 3 \
    -stroke '#ff5e78' -draw "$(burst 250 220 110)" -stroke '#ffd23f' -draw "$(burst 540 170 90)" \
    -stroke '#3ee6a8' -draw "$(burst 640 340 60)" -blur 0x1.5 "${grain[@]}" \
    "$photos/IMG_0806.JPG"
}

# As root the programs run as nobody, the owner of the home.
as_user=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 &&
  setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  chown -R nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# A free display number: Xvfb writes it to the descriptor given with -displayfd.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

# A window manager draws the title bar with the caption and the window's buttons.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

mkdir -p "$work/locale"
localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" || die "localedef could not make ja_JP.UTF-8"
chmod -R a+rX "$work/locale"
(cd "$home" && exec env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" USER=user \
  LANG=ja_JP.UTF-8 LOCPATH="$work/locale" QT_QPA_PLATFORM=xcb "${as_user[@]}" "$zenfo" \
  >"$work/zenfo.log" 2>&1) &
zenfo_pid=$!

# Waits up to 20 seconds for a command to succeed.
wait_for() {
  for _ in $(seq 200); do
    "$@" && return 0
    kill -0 "$zenfo_pid" 2>/dev/null || { cat "$work/zenfo.log" >&2; die "zenfo exited"; }
    sleep 0.1
  done
  return 1
}
find_window() {  # find_window NAME: the window whose caption is NAME, into $found
  found="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$1\"" | awk '{print $1}' | head -n1 || true)"
  [ -n "$found" ]
}
active_is() { [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$1" ]; }
active_is_not() { ! active_is "$1"; }
click() {  # click X Y: a click at a point of the window's client area
  local x y
  x="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
  y="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
  xdotool mousemove --sync "$((x + $1))" "$((y + $2))"
  sleep 0.3
  xdotool click 1
  sleep 0.3
}
typed() { xdotool type --delay 40 "$1"; sleep 0.3; }

wait_for find_window "HTML用写真サムネイル作成" || die "no zenfo window appeared"
window=$((found))
xdotool windowactivate --sync "$window"
sleep 1

# フォルダの選択: the file dialog takes a typed name; then the dialog closes.
click 290 19
wait_for active_is_not "$window" || die "the file dialog did not open"
sleep 1
typed "$photos/IMG_0801.JPG"
xdotool key Return
wait_for active_is "$window" || die "the file dialog did not close"
sleep 0.5

# The title, then (Tab) the description; then サムネイル作成.
click 180 255
xdotool key ctrl+a
typed "夏休み"
xdotool key Tab
typed "2026年 8月、海と山へ行きました。"
click 416 19

# The run makes the album and opens its index in the browser window.
wait_for test -s "$photos/index.html" || die "the run made no index.html"
browser=""
for _ in $(seq 300); do
  browser="$(xdotool search --onlyvisible --class chromium 2>/dev/null | tail -n1 || true)"
  [ -n "$browser" ] && break
  sleep 0.1
done
[ -n "$browser" ] || { cat "$work/zenfo.log" >&2; die "no browser window appeared"; }
sleep 5

xdotool windowactivate --sync "$window"
sleep 1
import -frame -window "$window" "$output_dir/screenshot.png"
# The page has the focus, and the pointer points at nothing.
xdotool windowactivate --sync "$browser"
window=$browser
click 500 700
xdotool mousemove 1000 700
sleep 2
import -frame -window "$browser" "$output_dir/album.png"
echo "screenshot: $output_dir/screenshot.png $output_dir/album.png"
