#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in a build folder of their own and
# runs each registered fuzzer for its time budget over a copy of its seeds. Fails on any finding; the
# reproducer and the log stay under <build>/fuzz/run/<name>/.
#   scripts/fuzz.sh [name...]        only the named fuzzers
#   FUZZ_SECONDS=n                   one budget for every fuzzer instead of each one's own
#   FUZZ_JOBS=n                      fuzzers run at once (default: one per core; each is one process)
#   FUZZ_BUILD_DIR=dir               build folder (default build-fuzz)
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
if ((${#names[@]} == 0)); then
  echo "no fuzzer matched" >&2
  exit 1
fi
exit $failed
