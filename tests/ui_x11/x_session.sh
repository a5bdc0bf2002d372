#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb) with a window manager (openbox), as on a
# user's desktop; the display ends with the command. Usage: x_session.sh COMMAND [ARG...]
# Exit status: the command's, or 1 when a tool is missing or the display does not start, or 77
# when no window manager can run on it.
set -uo pipefail
for tool in Xvfb openbox xdotool xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "x_session.sh: $tool is missing (scripts/deps.sh installs it)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "x_session.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
# The window manager is ready once it lists window activation among what it supports on the root
# window. A busy machine may take a while; one that exits is started again, twice at most, and what
# it said goes to the log.
start_wm() {
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  wm=$!
}
wm_ready() {
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'
}
start_wm
starts=1
ready=""
for _ in $(seq 1200); do
  if wm_ready; then
    ready=yes
    break
  fi
  if ! kill -0 "$wm" 2>/dev/null; then
    [ "$starts" -ge 3 ] && break
    echo "x_session.sh: the window manager exited; starting it again" >&2
    start_wm
    starts=$((starts + 1))
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  # Without a window manager the tests cannot do what they are about: they are reported as
  # skipped (CTest's SKIP_RETURN_CODE), with the reason, rather than run against a bare display.
  echo "x_session.sh: no window manager came up on $DISPLAY; the tests are skipped. Its log:" >&2
  cat "$work/openbox.log" >&2
  exit 77
fi
QT_QPA_PLATFORM=xcb "$@"
status=$?
if [ "$status" -ne 0 ]; then
  # What the window manager went through, for a failure that may come from it.
  if kill -0 "$wm" 2>/dev/null && wm_ready; then
    echo "x_session.sh: the window manager was still running" >&2
  else
    echo "x_session.sh: the window manager was gone by the end" >&2
  fi
  cat "$work/openbox.log" >&2
fi
exit "$status"
