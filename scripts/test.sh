#!/usr/bin/env bash
# Set up, build and run the whole test suite.
#   scripts/test.sh            plain build in build/
#   scripts/test.sh address    AddressSanitizer + UndefinedBehaviorSanitizer in build-address/
#   scripts/test.sh thread     ThreadSanitizer in build-thread/
# A second argument runs one half: `build` (set up, configure, build) or `run` (the tests of
# a tree built before); CI overlaps one build's tests with the next build.
set -euo pipefail
cd "$(dirname "$0")/.."
variant="${1:-plain}"
step="${2:-all}"
case "$step" in all|build|run) ;; *) echo "test.sh: step is build, run or all, not '$step'" >&2; exit 2 ;; esac
dir=build; san=""
if [ "$variant" != plain ]; then dir="build-$variant"; san="$variant"; fi
plain=$([ -z "$san" ] && echo ON || echo OFF)
# The sanitizer builds leave out the Qt window (Qt itself is not instrumented)
# and the benchmarks.
# ccache (when present) keys on paths relative to the checkout, so a fresh
# clone reuses what an earlier build of the same sources compiled.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
  # Precompiled headers are cached too (ccache's rules for them).
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ "$step" != run ]; then
  bash scripts/setup.sh
  # The plain test build keeps line tables only (-g1): smaller objects, quicker links.
  cmake -S . -B "$dir" -G Ninja -DKT_SANITIZE="$san" -DKT_BUILD_BENCH="$plain" -DKT_BUILD_QT="$plain" -DKT_UNITY=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${launcher[@]}"
  cmake --build "$dir" -j"$(nproc)"
fi
[ "$step" != build ] || exit 0
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
# Most of the test time is spent waiting on the simulated radio and on real programs, not
# on the CPU: the suite runs two tests per core, the longest first. A fresh build has no
# timings of its own yet, so it starts from the ones kept in tests/ctest_costs.txt
# (name, runs, seconds; only the order depends on them).
jobs="${KT_TEST_JOBS:-$(( $(nproc) * 2 ))}"
if [ ! -s "$dir/Testing/Temporary/CTestCostData.txt" ]; then
  mkdir -p "$dir/Testing/Temporary"
  { cat tests/ctest_costs.txt; echo ---; } > "$dir/Testing/Temporary/CTestCostData.txt"
fi
# The fault-injection runs (each the real program on its own pseudo-terminal and folder)
# run eight at a time after the rest.
ctest --test-dir "$dir" --output-on-failure -j"$jobs" -LE faults ${CTEST_ARGS:-}
case " ${CTEST_ARGS:-} " in
  *" -LE faults "*) ;;
  *) ctest --test-dir "$dir" --output-on-failure -j8 -L faults ${CTEST_ARGS:-} ;;
esac
