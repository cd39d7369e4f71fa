#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in a build folder of their own and
# runs each registered fuzzer for its time budget over a copy of its seeds. Fails on any finding; the
# reproducer and the log stay under <build>/fuzz/run/<name>/.
#   scripts/fuzz.sh [name...]        only the named fuzzers
#   FUZZ_SECONDS=n                   one budget for every fuzzer instead of each one's own
#   FUZZ_JOBS=n                      fuzzers run at once (default: one per core; each is one process)
#   FUZZ_BUILD_DIR=dir               build folder (default build-fuzz)
#   BUILD_DIR=dir                    the regular build folder, whose receive fuzzer replay runs the receive
#                                    fuzzer's corpus under valgrind at the end (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-common.sh
vt_job_timer "fuzz job"
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

cmake -S . -B "$build" -DVT_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVT_BUILD_TESTS=OFF "${vt_fuzz_flags[@]}" "${vt_launcher[@]}" >/dev/null
cmake --build "$build" --target vt_fuzzers -j "$(nproc)"

run=$build/fuzz/run
rm -rf "$run"
mkdir -p "$run"

# Runs one fuzzer; its outcome is <run>/<name>/status.
fuzz_one() {
  local name=$1 binary=$2 seconds=$3 args=$4 seeds=$5
  local dir=$run/$name
  mkdir -p "$dir/corpus" "$dir/tmp"
  local n=0 seed f
  IFS='|' read -ra seed_list <<<"$seeds"
  for seed in "${seed_list[@]}"; do
    while IFS= read -r -d '' f; do
      n=$((n + 1))
      cp "$f" "$dir/corpus/seed-$n"
    done < <(find "$seed" -type f ! -name '.*' -print0)
  done
  # shellcheck disable=SC2086 # args holds separate libFuzzer flags
  if TMPDIR=$dir/tmp "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/" $args "$dir/corpus" >"$dir/log" 2>&1; then
    echo "ok" >"$dir/status"
  else
    echo "failed" >"$dir/status"
  fi
}

manifest=$build/fuzz/fuzzers.tsv
selected=("$@")
pids=()
names=()
while IFS=$'\t' read -r name binary seconds seeds args; do
  [[ -n $name ]] || continue
  if ((${#selected[@]})) && [[ ! " ${selected[*]} " == *" $name "* ]]; then
    continue
  fi
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
  echo "fuzzing $name for ${FUZZ_SECONDS:-$seconds} s"
  fuzz_one "$name" "$binary" "${FUZZ_SECONDS:-$seconds}" "$args" "$seeds" &
  pids+=($!)
  names+=("$name")
done <"$manifest"
wait

# Fast DDS is not instrumented in the fuzz build: a read or write past a heap block inside it shows only
# under valgrind, which runs the receive fuzzer's harness of the regular build (no sanitizers) over that
# fuzzer's corpus once it is through, its seeds and what it found.
replay_status=skipped
if [[ -d $run/receive_chain/corpus ]]; then
  regular=${BUILD_DIR:-build}
  if [[ ! -f $regular/CMakeCache.txt ]]; then
    cmake -S . -B "$regular" -DVT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${vt_launcher[@]}" >/dev/null
  fi
  cmake --build "$regular" --target vt_receive_replay -j "$(nproc)" >/dev/null
  if valgrind --error-exitcode=99 --leak-check=no --undef-value-errors=no --num-callers=30 \
      "$regular/fuzz/receive/replay/vt_receive_replay" "$run/receive_chain/corpus" >"$run/receive_chain/valgrind.log" 2>&1; then
    replay_status=ok
  else
    replay_status=failed
  fi
fi

failed=0
for name in "${names[@]}"; do
  status=$(cat "$run/$name/status" 2>/dev/null || echo "failed")
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$run/$name/log" | grep -o '[0-9]*$' || true)
  echo "$name: $status (${execs:-0} executions)"
  if [[ $status != ok ]]; then
    failed=1
    tail -n 60 "$run/$name/log"
  fi
done
echo "receive_chain under valgrind: $replay_status ($(grep -o 'replayed [0-9]* inputs' "$run/receive_chain/valgrind.log" 2>/dev/null || echo 'no replay'))"
if [[ $replay_status == failed ]]; then
  failed=1
  grep -A 30 -m 3 'Invalid\|Process terminating' "$run/receive_chain/valgrind.log" || tail -n 60 "$run/receive_chain/valgrind.log"
fi
if ((${#names[@]} == 0)); then
  echo "no fuzzer matched" >&2
  exit 1
fi
exit $failed
