#!/bin/sh
# Runs the active monitoring benchmark inside a fresh loopback-only network namespace, so that its DDS
# traffic never leaves the machine.   bench/run-active-bench.sh BUILD_DIR [SECONDS_PER_STEP] [RATE...]
# A reliable writer at full speed, this build against an earlier one's library (e.g. OTHER_BUILD/src):
#   bench/run-active-bench.sh BUILD_DIR stream [SECONDS] [RUNS] [EARLIER_LIBRARY_FOLDER]
# Best-effort bursts of small samples, likewise:
#   bench/run-active-bench.sh BUILD_DIR burst SAMPLES [RUNS] [EARLIER_LIBRARY_FOLDER]
# Bursts from many reliable writers at once, against earlier builds' libraries and a Cyclone DDS reader:
#   bench/run-active-bench.sh BUILD_DIR writers [RUNS] [[LABEL=]EARLIER_LIBRARY_FOLDER...]
# Readers meeting writers far into their numbers (seconds to the first sample; 300 writers at once), against
# an earlier build's library and a Cyclone DDS reader:
#   bench/run-active-bench.sh BUILD_DIR late-writers first SAMPLES [RUNS] [EARLIER_LIBRARY_FOLDER]
#   bench/run-active-bench.sh BUILD_DIR late-writers many [RUNS] [EARLIER_LIBRARY_FOLDER]
# A transient-local reader joining a writer that keeps 8,000 samples beside another writer (counts, silences):
#   bench/run-active-bench.sh BUILD_DIR late-writers deep [RUNS] [EARLIER_LIBRARY_FOLDER]
set -eu
build=${1:?build folder}
shift
program=$build/bench/bench_active_monitoring
if [ "${1:-}" = writers ]; then
  program=$build/bench/bench_reliable_bursts
  shift
elif [ "${1:-}" = late-writers ]; then
  program=$build/bench/bench_late_writers
  shift
fi
exec unshare -n sh -c 'ip link set lo up; ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo; exec "$0" "$@"' \
  "$program" "$@"
