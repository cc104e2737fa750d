#!/usr/bin/env bash
# Checks that udev rule files parse: with `udevadm verify` where udev has it (systemd 254 and
# later), else with the checks below, which know udev's keys and which operators each takes.
# Debian 12's udev has no `verify`, and `udevadm test` needs a running udev, which a container
# lacks.
#   check_udev_rules.sh FILE...    exit 0 when every file parses
set -uo pipefail

if command -v udevadm > /dev/null 2>&1 && udevadm verify --help > /dev/null 2>&1; then
  exec udevadm verify --resolve-names=never "$@"
fi

match_only=" ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS ATTRS TAGS TEST PROGRAM RESULT CONST SYSCTL NAME SYMLINK "
assign_only=" OWNER GROUP MODE SECLABEL RUN LABEL GOTO IMPORT OPTIONS "
both=" ATTR ENV TAG NAME SYMLINK SYSCTL "
with_attribute=" ATTR ATTRS ENV TEST IMPORT RUN SECLABEL SYSCTL CONST "

status=0
for file in "$@"; do
  labels=" "
  gotos=()
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    where="$file:$number"
    rest="$line"
    matches=0
    while [ -n "$rest" ]; do
      if ! [[ "$rest" =~ ^[[:space:]]*([A-Z_]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*\"([^\"]*)\"[[:space:]]*(,|$)(.*)$ ]]; then
        echo "$where: cannot parse \"$rest\"" >&2
        status=1
        break
      fi
      key="${BASH_REMATCH[1]}" attr="${BASH_REMATCH[3]}" op="${BASH_REMATCH[4]}"
      value="${BASH_REMATCH[5]}" comma="${BASH_REMATCH[6]}" rest="${BASH_REMATCH[7]}"
      if [[ "$match_only$assign_only$both" != *" $key "* ]]; then
        echo "$where: unknown key $key" >&2; status=1
      elif [[ "$op" == "==" || "$op" == "!=" ]]; then
        matches=$((matches + 1))
        if [[ "$assign_only" == *" $key "* ]]; then echo "$where: $key cannot be matched" >&2; status=1; fi
      elif [[ "$match_only" == *" $key "* && "$both" != *" $key "* ]]; then
        echo "$where: $key cannot be assigned" >&2; status=1
      fi
      if [[ "$with_attribute" == *" $key "* ]]; then
        [[ -n "$attr" || "$key" == "IMPORT" || "$key" == "RUN" ]] || { echo "$where: $key needs {attribute}" >&2; status=1; }
      elif [[ -n "$attr" ]]; then
        echo "$where: $key takes no {attribute}" >&2; status=1
      fi
      case "$key" in
        MODE) [[ "$value" =~ ^0?[0-7]{3}$ ]] || { echo "$where: MODE \"$value\" is not octal" >&2; status=1; } ;;
        GROUP | OWNER) [[ -n "$value" ]] || { echo "$where: empty $key" >&2; status=1; } ;;
        LABEL) labels+="$value " ;;
        GOTO) gotos+=("$where:$value") ;;
      esac
      [[ -n "$comma" || -z "$rest" ]] || { echo "$where: a comma is missing" >&2; status=1; break; }
      [[ "$comma" == "," && -z "${rest//[[:space:]]/}" ]] && { echo "$where: a rule ends with a comma" >&2; status=1; break; }
    done
  done < "$file"
  for g in "${gotos[@]}"; do
    [[ "$labels" == *" ${g##*:} "* ]] || { echo "${g%:*}: GOTO to a missing LABEL ${g##*:}" >&2; status=1; }
  done
done
exit "$status"
