#!/usr/bin/env bash
# Soak run (not in CI): maintenance mode with a 1 s period against kelvra-sim with
# random faults switched on every few seconds. Samples the program's resident memory
# and open descriptors once a minute, then checks that every stamped line it showed
# is in its log files.
#   bench/soak.sh [MINUTES] [SEED]      default 30 minutes, seed 1
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-30}"
seed="${2:-1}"
dir="${KT_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DKT_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target kelvratools kelvra-sim >/dev/null
work="$(mktemp -d /tmp/kt-soak-XXXXXX)"
program="$(realpath "$dir/app/kelvratools")"
sim="$(realpath "$dir/app/kelvra-sim")"

# The simulator reads control commands from a FIFO that this script writes.
mkfifo "$work/control"
"$sim" --pty "$work/zw" --seed "$seed" <"$work/control" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
for _ in $(seq 50); do [ -e "$work/zw" ] && break; sleep 0.1; done

seconds=$((minutes * 60))
(cd "$work" && exec "$program" --headless --port "$work/zw" --log-dir "$work" --yes \
  --run set-maintenance-period 1 --run maintenance "$seconds" >"$work/program.out" 2>&1) &
prog_pid=$!

faults=("fault nak 2" "fault can 2" "fault silence 3" "fault garbage 30" "fault badchecksum 2"
        "fault truncate 2" "fault late 6000 1" "fault noresponse 1" "fault nocallback 1" "fault dupcallback 1")
RANDOM=$seed
echo "minute rss_kb open_fds" >"$work/samples.txt"
elapsed=0
while kill -0 "$prog_pid" 2>/dev/null && [ "$elapsed" -le $((seconds + 120)) ]; do
  sleep 5
  elapsed=$((elapsed + 5))
  echo "${faults[RANDOM % ${#faults[@]}]}" >&3
  if [ $((elapsed % 60)) -eq 0 ] && [ -r "/proc/$prog_pid/status" ]; then
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$prog_pid/status")
    fds=$(ls "/proc/$prog_pid/fd" | wc -l)
    echo "$((elapsed / 60)) $rss $fds" | tee -a "$work/samples.txt"
  fi
done
if kill -0 "$prog_pid" 2>/dev/null; then
  echo "soak: the program did not end in time" >&2
  kill -INT "$prog_pid"
fi
wait "$prog_pid" && status=0 || status=$?
echo quit >&3
exec 3>&-
wait "$sim_pid" || true

# grep finding nothing is the good case here, not an error.
missing=$({ grep -E '^[0-9]{8}-[0-9]{2}\.[0-9]{2}\.[0-9]{2}\.[0-9]{3} ' "$work/program.out" || true; } |
          { grep -vxFf <(cat "$work"/log_*.txt) || true; } | wc -l)
echo "soak: exit status $status, stamped lines missing from the logs: $missing"
awk 'NR > 1 { if (!min || $2 < min) min = $2; if ($2 > max) max = $2; if (!fmin || $3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3 }
     END { printf "soak: rss %d..%d kB, open descriptors %d..%d\n", min, max, fmin, fmax }' "$work/samples.txt"
echo "soak: files in $work"
[ "$missing" -eq 0 ]
