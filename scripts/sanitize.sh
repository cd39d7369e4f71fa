#!/usr/bin/env bash
# Sanitizer job: a GCC build with AddressSanitizer and UBSan (VT_SANITIZE) in a build folder of its own,
# running every test that starts no DDS participants (not labelled netns), the netns tests labelled
# hostile, and nothing labelled install or no-sanitizer (tests/CMakeLists.txt describes the labels). The
# build registers no other netns test, so one CTest run takes them all, the longest beside the others.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
vt_job_timer "sanitizer job"
build=${SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$build" -DVT_SANITIZE=ON -DVT_WERROR=ON "${vt_sanitizer_flags[@]}" "${vt_launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" -LE '^(install|no-sanitizer)$' "$@"
