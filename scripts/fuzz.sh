#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for a bounded time, starting from its corpus in fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS]      default 60 s per target
# KT_FUZZ_SEED fixes libFuzzer's seed (CI uses one, so a red run can be replayed).
# New inputs go to build-fuzz/corpus/<target>/ (the repository corpus is only read);
# a crash leaves its input in build-fuzz/artifacts/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir="${KT_FUZZ_BUILD_DIR:-build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKT_BUILD_FUZZ=ON -DKT_SANITIZE=address -DKT_UNITY=ON \
  -DKT_BUILD_QT=OFF -DKT_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
targets=()
for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts"
failed=()
# Options of one target. Network files need inputs long enough to nest tens of thousands
# of levels deep (libFuzzer would otherwise keep to about the longest corpus file).
target_options() {
  case "$1" in
    network_file) echo -max_len=131072 ;;
  esac
}
# The targets run side by side, as many at a time as there are cores; each writes its
# own log and corpus, and the results are printed in order once all have ended.
run_target() {
  local t="$1" rc=0
  mkdir -p "$dir/corpus/$t"
  rm -f "$dir/fuzz_$t.status"
  # -timeout: one input taking longer than 10 s counts as a hang.
  "$dir/fuzz/fuzz_$t" -seed="${KT_FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    $(target_options "$t") \
    -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "fuzz/corpus/$t" 2>"$dir/fuzz_$t.log" || rc=$?
  echo "$rc" >"$dir/fuzz_$t.status"
}
jobs_max=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  echo "== fuzz_$t for ${seconds} s"
  run_target "$t" &
done
wait
for t in "${targets[@]}"; do
  echo "== fuzz_$t"
  if [ "$(cat "$dir/fuzz_$t.status" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$dir/fuzz_$t.log"
    failed+=("$t")
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov:' "$dir/fuzz_$t.log" | tail -n 3
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $dir/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"
