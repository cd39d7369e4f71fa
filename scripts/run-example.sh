#!/usr/bin/env bash
# Sets up (dependencies), builds the library and runs the example host, which dissects the bundled recording
# examples/data/cyclone-rich.pcap with the type files of examples/data/types in RECORD_DISSECTION: one JSON line per
# user and discovery sample on stdout, then a one-line summary on stderr. The set-up, CMake's output (which names
# the Python the module is built for) and the build go to stderr.
# Run as root on Debian 12. The engine log goes to $LOG_DIR (default: <build>/example-logs).
# RECORDING and TYPES point the host at other files. RECORDING, TYPES, LOG_DIR and BUILD_DIR are read relative to
# the folder the script is run from; the defaults lie in the checkout.
set -euo pipefail
vt_caller=$PWD
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
build=build recording=examples/data/cyclone-rich.pcap types=examples/data/types
[[ -n ${BUILD_DIR:-} ]] && build=$(vt_caller_path "$BUILD_DIR")
[[ -n ${RECORDING:-} ]] && recording=$(vt_caller_path "$RECORDING")
[[ -n ${TYPES:-} ]] && types=$(vt_caller_path "$TYPES")
logs=$build/example-logs
[[ -n ${LOG_DIR:-} ]] && logs=$(vt_caller_path "$LOG_DIR")

bash scripts/install-deps.sh >&2
cmake -S . -B "$build" "${vt_build_flags[@]}" >&2
cmake --build "$build" -j "$(nproc)" --target record_dissection >&2
mkdir -p "$logs"
"$build/examples/record_dissection" "$recording" "$types" 1 "$logs"
