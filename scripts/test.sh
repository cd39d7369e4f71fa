#!/usr/bin/env bash
# Sets up (dependencies), builds and runs every test. Run as root on Debian 12. BUILD_DIR (default: build in
# the checkout) is read relative to the working directory the script is run from.
set -euo pipefail
vt_caller=$PWD
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
vt_job_timer "test job"
bash scripts/install-deps.sh
build=build
[[ -n ${BUILD_DIR:-} ]] && build=$(vt_caller_path "$BUILD_DIR")
cmake -S . -B "$build" "${vt_build_flags[@]}"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$vt_test_jobs" "$@"
