#!/usr/bin/env bash
# Sets up (dependencies), builds the library and runs the example host, which dissects the bundled recording
# examples/data/cyclone-rich.pcap with the type files of examples/data/types in RECORD_DISSECTION: one JSON line per
# user and discovery sample on stdout, then a one-line summary on stderr.
# Run as root on Debian 12. The engine log goes to $LOG_DIR (default: <build>/example-logs).
# RECORDING and TYPES point the host at other files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target record_dissection >&2
logs=${LOG_DIR:-$build/example-logs}
mkdir -p "$logs"
"$build/examples/record_dissection" "${RECORDING:-examples/data/cyclone-rich.pcap}" "${TYPES:-examples/data/types}" 1 "$logs"
