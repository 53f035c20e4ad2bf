#!/usr/bin/env bash
# Real X input through the platform's event translation, a window procedure
# and the input queue: the input probe prints every queued event, and this
# script checks what typing, clicking and wheeling produced. No window
# manager: it would take some keys for itself (PrintScreen, Alt-F4).
#   input_xvfb.sh INPUT_PROBE
set -u
probe="$1"
source "$(dirname "$0")/../xvfb_session.sh"
need_tools xdotool
start_x_session
log="$scratch/probe.log"
fail_log="$log"

"$probe" 60 >"$log" 2>&1 &
probe_pid=$!
track_pid "$probe_pid"
win=
for _ in $(seq 600); do
  win=$(xdotool search --name '^input probe$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || fail "no probe window"
for _ in $(seq 100); do
  xdotool windowfocus "$win" 2>/dev/null
  sleep 0.1
  grep -q '^ready' "$log" && break
done
grep -q '^ready' "$log" || fail "the probe window never became active"

# Each step waits until the probe has printed what it produced.
settle() { sleep 0.3; }

xdotool key a; settle
xdotool key shift+b; settle
xdotool key alt+x; settle
xdotool key Print; settle
xdotool mousemove --window "$win" 10 20; settle
xdotool click 4; settle
xdotool click 5; settle
xdotool mousedown 1; settle
xdotool mousemove 1200 1000; settle
xdotool mouseup 1; settle
xdotool keydown w; sleep 1.2; xdotool keyup w; settle
xdotool key alt+F4

for _ in $(seq 200); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$probe_pid" 2>/dev/null && fail "Alt-F4 did not close the probe window"
wait "$probe_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "probe exit code $rc"
grep -qx 'closed' "$log" || fail "the window was not closed through its procedure"

# expect PATTERN DESCRIPTION: some event line matches the extended regex.
expect() { grep -qE "^event $1" "$log" || fail "$2"; }

expect 'kind=1 key=65 mods=0x0 char=97 ' "A down typing 'a'"
expect 'kind=2 key=65 ' "A up"
expect 'kind=1 key=66 mods=0x1 char=66 ' "Shift-B typing 'B' with the Shift bit"
expect 'kind=1 key=88 mods=0x4 char=120 ' "Alt-X queued as a key down with the Alt bit"
expect 'kind=2 key=44 ' "PrintScreen release"
expect 'kind=5 key=0 .* x=10 y=20 ' "mouse move in client pixels"
expect 'kind=6 key=0 .* wheel=1 x=10 y=20 ' "one wheel notch away from the user"
expect 'kind=6 key=0 .* wheel=-1 ' "one wheel notch towards the user"
expect 'kind=3 key=1 mods=0x80 .* x=10 y=20 ' "left button down with the left-button bit"
# Captured moves outside the 320 x 240 window are clamped to its edges, and
# the release comes at the clamped position.
expect 'kind=5 key=0 mods=0x80 .* x=319 y=239 ' "captured move clamped to the window"
expect 'kind=4 key=1 .* x=319 y=239 ' "button up at the clamped position"
expect 'kind=1 key=87 mods=0x0 ' "W down"
expect 'kind=1 key=87 mods=0x40 ' "W auto-repeat marked as a repeat"
expect 'kind=2 key=87 ' "W up"
if grep -E '^event kind=[12] key=115 ' "$log"; then fail "Alt-F4 reached the queue"; fi
echo "OK"
