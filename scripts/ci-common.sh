# Sourced by the build-and-test scripts: what they share.

# The compiler cache, when the machine has one: repeated runs recompile only what changed. Its depend
# mode takes the headers from the compiler's dependency file instead of running the preprocessor first,
# which keeps a cold build as fast as one without the cache.
vt_launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
  vt_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The configuration of the build folder that scripts/run-example.sh and scripts/test.sh share: the same
# options, so that either builds on what the other built instead of building everything again.
vt_build_flags=(-DVT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${vt_launcher[@]}")

# vt_caller_path <path>: a path given to a script, read relative to the folder the script was run from
# ($vt_caller, which the script sets before it changes into the checkout), made absolute.
vt_caller_path() { (cd "$vt_caller" && realpath -m -- "$1"); }

# CTest's parallel jobs in the test job: twice the cores, since most tests there wait on DDS discovery,
# timers and peer processes (one test per core leaves about 60% of a 2-core machine idle). The sanitizer
# builds keep one test per core: their tests keep the cores busy.
vt_test_jobs=${CTEST_JOBS:-$((2 * $(nproc)))}

# What the sanitizer and fuzzer builds share: no benchmarks or examples, and line tables only (-g1), with
# which every report still shows file and line of each frame, inlined ones included, and there is far less
# debug information to compile and link. The sanitizer builds (GCC) compile the library with -O1, as the
# sanitizers' guides advise: about a third less compile time than -O2, and the tests run no slower under a
# sanitizer. The fuzz build (clang) keeps -O2: -O1 saves it little compile time, and its fuzzers would run
# fewer inputs in their time.
vt_instrumented_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=OFF -DVT_BUILD_EXAMPLES=OFF)
vt_sanitizer_flags=("${vt_instrumented_flags[@]}" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
                    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
vt_fuzz_flags=("${vt_instrumented_flags[@]}" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
               -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# vt_job_timer <name>: prints "<name>: <n> s wall, <m> s CPU (user <u> + sys <s>)" when the script exits,
# failed or not, so that a slow job shows in the CI log. The CPU time is the script's and that of every
# process it waited for (compilers, tests): it depends far less than the wall time on how busy the
# machine is.
vt_job_timer() {
  vt_job_name=$1
  vt_job_start=$SECONDS
  trap vt_job_report EXIT
}
vt_job_report() {
  # Fields 14-17 of /proc/<pid>/stat: user and system time of the shell itself and of its waited-for
  # children, in clock ticks.
  awk -v name="$vt_job_name" -v wall=$((SECONDS - vt_job_start)) -v hz="$(getconf CLK_TCK)" \
    '{ printf "%s: %d s wall, %.0f s CPU (user %.0f + sys %.0f)\n", name, wall, ($14 + $15 + $16 + $17) / hz,
       ($14 + $16) / hz, ($15 + $17) / hz }' /proc/$$/stat
}
