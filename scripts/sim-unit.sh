# A simulated unit for the scripts: sourced, not run. Needs $root (the
# repository) and a built build/sparvane-sim.
#
#   sim_firmware PROFILE             the sample firmware for the profile's hardware
#   sim_start WORK PROFILE [ARGS..]  serves the unit on WORK/unit, registered in the
#                                    port registry of XDG_CONFIG_HOME; sets sim_com
#   sim_power_cycle                  switches the unit off and on
#   sim_technician PID               switches the unit on whenever the program PID
#                                    opens its port, as a technician switches the
#                                    ignition, and again while no link comes; until
#                                    PID ends
#   sim_stop                         ends it

sim_firmware() {
  case "$1" in
    atmega128* | atmega-unknown*) echo examples/251201A+_Zentor4_sim.hex ;;
    atmega328*) echo examples/251201A+_Zentor2C_sim.hex ;;
    dspic30f4011*) echo examples/251201A+_Pyron4_sim.hex ;;
    sh7047*) echo examples/251201A+_Strato16_sim.mot ;;
    samc21*) echo examples/251201A+_Zentor8_sim.hex ;;
    *) echo "no sample firmware for the profile \"$1\"" >&2; return 2 ;;
  esac
}

sim_start() {
  local work="$1" profile="$2"; shift 2
  sim_work="$work"
  mkfifo "$work/sim-in"
  "$root/build/sparvane-sim" --profile "$profile" --link "$work/unit" --state "$work/state" "$@" \
    < "$work/sim-in" > "$work/sim.log" 2>&1 &
  sim_pid=$!
  exec 3> "$work/sim-in"
  for _ in $(seq 100); do
    grep -q "sparvane-sim:" "$work/sim.log" 2> /dev/null && break
    kill -0 "$sim_pid" 2> /dev/null || { cat "$work/sim.log" >&2; return 1; }
    sleep 0.1
  done
  cat "$work/sim.log"
  sim_com="$(sed -n 's/.*(COM\([0-9]*\)).*/\1/p' "$work/sim.log" | head -n 1)"
}

sim_power_cycle() {
  echo power-cycle >&3
}

sim_mode() {  # the unit's mode now: off, announced, bootloader, application
  echo status >&3
  sleep 0.3
  sed -n 's/^mode=\([a-z]*\).*/\1/p' "$sim_work/sim.log" | tail -n 1
}

sim_technician() {
  local pid="$1" device was_open=0 open waited=0
  device="$(readlink -f "$sim_work/unit")"
  while kill -0 "$pid" 2> /dev/null; do
    open=0
    ls -l "/proc/$pid/fd" 2> /dev/null | grep -q -- "-> $device\$" && open=1
    if [ "$open" = 1 ] && [ "$was_open" = 0 ]; then
      sim_power_cycle
      waited=0
    elif [ "$open" = 1 ] && [ "$(sim_mode)" != bootloader ]; then
      waited=$((waited + 1))
      [ $((waited % 5)) -eq 0 ] && sim_power_cycle
    fi
    was_open="$open"
    sleep 0.5
  done
}

sim_stop() {
  [ -n "${sim_pid:-}" ] || return 0
  echo quit >&3 2> /dev/null || true
  wait "$sim_pid" 2> /dev/null || true
  exec 3>&-
  sim_pid=""
}
