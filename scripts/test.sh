#!/usr/bin/env bash
# Sets up (dependencies), builds and runs every test. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
vt_job_timer "test job"
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DVT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${vt_launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$vt_test_jobs" "$@"
