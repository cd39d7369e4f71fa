#!/usr/bin/env bash
# Compares the dissection benchmarks of the working tree with those of an earlier commit, in turns.
#
# Usage: bench/compare.sh REV [ROUNDS]   (ROUNDS: 5)
#
# Builds REV in a git worktree beside this one and the working tree (uncommitted changes included),
# each in a build folder of its own under $VT_COMPARE_DIR (default: build-compare in the repository), with the same flags
# ($BUILD_TYPE, default RelWithDebInfo; ccache when installed) and only the targets it runs. Then, in
# each round, both builds in turn (the first one alternating): bench_sample_cpu on a recording of
# about 100,000 small samples with 1 thread on one core and with 4 threads on four cores dissecting
# two recordings at once, bench_dissection, and bench_record_dissection on $RECORD_MB MB (64; 0: not
# run) with its engine log at error. The benchmarks run in that folder, where their logs go. Prints, for every figure both builds give, the working tree's value against
# REV's per round and the median: CPU time per sample (user + system of the whole process), and
# samples per second. A ratio above 1 means more CPU per sample, or a higher rate, than REV.
set -euo pipefail

rev=${1:?usage: bench/compare.sh REV [ROUNDS]}
rounds=${2:-5}
root=$(git rev-parse --show-toplevel)
work=${VT_COMPARE_DIR:-$root/build-compare}
record_mb=${RECORD_MB:-64}
jobs=${JOBS:-3}
sha=$(git -C "$root" rev-parse --verify "$rev^{commit}")
mkdir -p "$work"
work=$(cd "$work" && pwd)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# build SOURCE BUILD: the benchmarks and the library, and bench_sample_cpu from this tree against
# that library through the public headers of SOURCE.
build() {
  local source=$1 out=$2
  cmake -S "$source" -B "$out" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVT_BUILD_TESTS=OFF \
    -DVT_BUILD_PYTHON=OFF -DVT_BUILD_EXAMPLES=OFF "${launcher[@]}" >"$out.cmake.log"
  cmake --build "$out" -j"$jobs" --target Velorin-Tessalink bench_dissection bench_record_dissection >"$out.build.log"
  local library
  library=$(dirname "$(find "$out/src" -name 'libVelorin-Tessalink.so' | head -1)")
  ${CXX:-c++} -std=c++20 -O2 -DNDEBUG -I"$source/include" -I"$root/tests" -I"$root/bench" \
    -DVT_FIXTURES_DIR="\"$root/tests/data/fixtures\"" "$root/bench/SampleCpuBench.cpp" -o "$out/bench_sample_cpu" \
    -L"$library" -lVelorin-Tessalink -lpcap -pthread -Wl,-rpath,"$library"
}

if [[ ! -e $work/src-$sha ]]; then git -C "$root" worktree add --detach "$work/src-$sha" "$sha" >/dev/null; fi
echo "building $rev ($sha) and the working tree in $work"
build "$work/src-$sha" "$work/rev-$sha"
build "$root" "$work/cur"

cd "$work"
results=$work/results
rm -rf "$results" && mkdir -p "$results"
recording=$work/recording.pcap
"$work/cur/bench_sample_cpu" write "$recording" >/dev/null

# Each figure goes to results/BUILD.ROUND as "figure<TAB>value".
# sample_cpu BUILD ROUND LABEL CPUS THREADS AT-ONCE
sample_cpu() {
  local sample
  sample=$(taskset -c "$4" "$work/$1/bench_sample_cpu" dissect "$recording" "$5" "$6")
  awk -v l="$3" '{ printf "CPU per sample, %s\t%.9f\nrate, %s\t%.1f\n", l, $4 / $2, l, $2 / $6 }' \
    <<<"$sample" >>"$results/$1.$2"
}

# benchmarks BUILD ROUND: the rate lines of the benchmarks, by the label before the figures under the
# heading above it.
benchmarks() {
  { "$work/$1/bench/bench_dissection"
    if ((record_mb > 0)); then
      "$work/$1/bench/bench_record_dissection" "$record_mb" 1 "$work" --log-error
    fi; } 2>/dev/null |
    awk '/^[^ ]/ { sub(/[:,].*/, ""); heading = $0; next }
         /samples\/s/ && !/tshark|best of/ {
           for (i = 2; i <= NF; ++i) if ($i == "samples/s") rate = $(i - 1)
           label = $0; sub(/^ +/, "", label); sub(/:?   *[^ ].*$/, "", label)
           printf "rate, %s: %s\t%s\n", heading, label, rate }' >>"$results/$1.$2"
}

cores=$(nproc)
four=0-$((cores < 4 ? cores - 1 : 3))
for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds"
  # Each measurement of one build right after the other's, the first one alternating.
  order=("rev-$sha" cur)
  if ((round % 2 == 0)); then order=(cur "rev-$sha"); fi
  for name in "${order[@]}"; do sample_cpu "$name" "$round" "1 thread on 1 core" 0 1 1; done
  for name in "${order[@]}"; do sample_cpu "$name" "$round" "4 threads, 2 recordings at once, on 4 cores" "$four" 4 2; done
  for name in "${order[@]}"; do benchmarks "$name" "$round"; done
done

echo
echo "working tree against $rev: per round, then the median (CPU per sample: lower is better; rate: higher)"
for ((round = 1; round <= rounds; ++round)); do
  join -t $'\t' <(sort "$results/cur.$round") <(sort "$results/rev-$sha.$round") | awk -F'\t' -v r="$round" '$3 > 0 { printf "%s\t%d\t%.4f\n", $1, r, $2 / $3 }'
done | sort -t $'\t' -k1,1 -k2,2n | awk -F'\t' '
  function flush(   i, j, t, m) {
    if (name == "") return
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    printf "  %-70s %s median %.3fx\n", name, each, m
    n = 0; each = ""
  }
  $1 != name { flush(); name = $1 }
  { v[++n] = $3; each = each sprintf("%.3f ", $3) }
  END { flush() }'
