#!/usr/bin/env bash
# The shipped udev rule parses and says what the adapters need; the checker it is read with
# turns down broken rules.
#   udev_rules_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
rules="$source_dir/packaging/udev/60-sparvane-serial.rules"
check="$source_dir/tests/packaging/check_udev_rules.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$rules" || fail "the shipped rule does not parse"

for vendor in 0403 067b 10c4 1a86; do
  grep -Eq "^SUBSYSTEM==\"tty\", ATTRS\{idVendor\}==\"$vendor\", GROUP=\"dialout\", MODE=\"0660\", ENV\{ID_MM_DEVICE_IGNORE\}=\"1\"$" "$rules" ||
    fail "no dialout/0660/ModemManager rule for vendor $vendor"
done
grep -Eq '^SUBSYSTEM=="usb-serial", ACTION=="add\|bind", DRIVER=="ftdi_sio", ATTR\{latency_timer\}="1"$' "$rules" ||
  fail "no latency timer rule for FTDI adapters"

# Each broken rule is turned down.
while IFS='|' read -r why rule; do
  printf '%s\n' "$rule" > "$work/broken.rules"
  if "$check" "$work/broken.rules" 2> /dev/null; then fail "taken: $why"; fi
done << 'CASES'
a missing comma|SUBSYSTEM=="tty" GROUP="dialout"
a misspelt key|SUBSYSTM=="tty", MODE="0660"
an assignment used as a match|GROUP=="dialout", MODE="0660"
a match used as an assignment|SUBSYSTEM="tty", MODE="0660"
a mode that is not octal|SUBSYSTEM=="tty", MODE="66O"
a jump to nowhere|ACTION=="remove", GOTO="nowhere"
an attribute key without its name|SUBSYSTEM=="tty", ATTR="1"
an open quote|SUBSYSTEM=="tty", MODE="0660
a trailing comma|SUBSYSTEM=="tty", MODE="0660",
CASES
echo "udev rule: ok"
