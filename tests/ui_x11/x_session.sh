#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb) with a window manager (openbox), as on a
# user's desktop; the display ends with the command. Usage: x_session.sh COMMAND [ARG...]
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
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# The window manager is ready once it lists window activation among what it supports on the root
# window; a busy machine may take a while, a window manager that died is reported with its log.
ready=""
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'; then
    ready=yes
    break
  fi
  if ! kill -0 "$wm" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "x_session.sh: the window manager did not start on $DISPLAY" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb "$@"
