#!/bin/sh
# Runs the live capture benchmark inside a fresh loopback-only network namespace, so that ddsperf's traffic
# never leaves the machine.   bench/run-live-capture-bench.sh BUILD_DIR [SECONDS] [RATE] [RUNS]
set -eu
build=${1:?build folder}
shift
exec unshare -n sh -c 'ip link set lo up; ip link set lo multicast on; ip route add 224.0.0.0/4 dev lo; exec "$0" "$@"' \
  "$build/bench/bench_live_capture" "$@"
