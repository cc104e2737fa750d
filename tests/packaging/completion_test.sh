#!/usr/bin/env bash
# The bash completion of sparvane-cli offers the tool's commands, options and ports.
#   completion_test.sh SOURCE_DIR SPARVANE_CLI
set -euo pipefail
source "$1/packaging/bash-completion/sparvane-cli"
tool="$2"
export XDG_CONFIG_HOME="$(mktemp -d)"  # the port registry of this test alone
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

status=0
expect() {  # "words offered" word...
  local want="$1"; shift
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _sparvane_cli
  local w
  for w in $want; do
    if [[ " ${COMPREPLY[*]} " != *" $w "* ]]; then
      echo "FAIL: [$*] does not offer $w (offered: ${COMPREPLY[*]})" >&2
      status=1
    fi
  done
}
expect "upload info ports hex-info" ""
expect "upload" "up"
expect "--port --wait --json --version" "--"
expect "--yes --dry-run --note" --port sim:atmega128 upload --
expect "sim:atmega128 sim:atmega328" --port sim:atm
expect "--page-size" --wait 5 hex-info --
exit "$status"
