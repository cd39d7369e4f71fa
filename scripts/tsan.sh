#!/usr/bin/env bash
# ThreadSanitizer job: a GCC build with VT_TSAN in a build folder of its own, running every test labelled
# tsan (the core, active, passive and transport tests, netns ones included: they run in their own
# namespaces). The tests carry TSAN_OPTIONS that make any report fail the test; tests/tsan.supp lists the
# only reports let through, all inside Fast DDS (the tests' peer). Cyclone DDS, Fast DDS and the other
# libraries are not instrumented: ignore_noninstrumented_modules keeps their lock and thread calls as
# synchronisation but drops what their own calls into the C library read and write, and reports raised
# inside those calls. Suppressing whole libraries (called_from_lib) would drop their locks too, and every
# hand-over through Cyclone DDS would then look like a race in our code. Python tests are not run here.
#   TSAN_JOBS=n       parallel build and test jobs (default: every core)
#   TSAN_BUILD_DIR    build folder (default build-tsan)
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
vt_job_timer "tsan job"
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${TSAN_JOBS:-$(nproc)}
cmake -S . -B "$build" -DVT_TSAN=ON -DVT_WERROR=ON -DVT_BUILD_PYTHON=OFF "${vt_sanitizer_flags[@]}" "${vt_launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
# CyclonePeer.FragmentedSamplesAtAHighRate... counts how many of ddsperf's samples arrive in a few seconds:
# slowed down by the sanitizer it counts fewer, which says nothing about races.
ctest --output-on-failure -j "$jobs" -L '^tsan$' -LE '^(install|no-sanitizer)$' \
  -E '^CyclonePeer\.FragmentedSamplesAtAHighRateArriveWholeWithoutLoss$' "$@"
