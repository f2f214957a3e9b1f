#!/bin/sh
# The converter window driven through its accessibility interface, as a
# screen reader drives it: on a virtual X server, in a session bus of its own.
#   atspi_window_test.sh PROGRAM
# Exit 77 (skipped) when a tool it needs is missing.
here=$(dirname "$0")
program=$1
skip() { echo "skipped: $1"; exit 77; }
[ -x "$program" ] || skip "no converter at $program"
for tool in xvfb-run xauth dbus-run-session timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (xvfb, xauth, dbus)"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the accessibility bus is missing (at-spi2-core)"
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
  skip "python3-gi or gir1.2-atspi-2.0 is missing"
# timeout signals its whole process group: the server, the bus and the window go with it.
# -noreset: the accessibility bus launcher connects to the server and leaves
# first; a server that resets then refuses the window for a moment.
exec timeout -k 5 60 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  dbus-run-session -- /usr/bin/python3 "$here/atspi_window_test.py" "$program"
