#!/usr/bin/env bash
# Sets up (dependencies), builds the library and runs the example host program, which configures
# the engine factory, prints the library's version and writes a record into the engine log.
# Run as root on Debian 12. The log files go to $LOG_DIR (default: <build>/example-logs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target basic_host
logs=${LOG_DIR:-$build/example-logs}
mkdir -p "$logs"
"$build/examples/basic_host" "$logs"
echo "Engine log written to $logs:"
ls "$logs"
