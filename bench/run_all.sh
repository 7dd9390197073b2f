#!/usr/bin/env bash
# Builds the benchmarks (build-bench/) and runs every one, then prints one table.
#   bench/run_all.sh            everything (about 6 minutes; the emulated run is the long one)
#   KT_BENCH_QUICK=1 bench/run_all.sh   skips the emulated demo-house run
#   KT_BENCH_LR=1 bench/run_all.sh      adds the emulated full test of lr-1000 (the longest run of all)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${KT_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DKT_BUILD_BENCH=ON >/dev/null
targets=(bench_link_roundtrip bench_health_full bench_store_queries bench_report_map bench_web_serve kelvratools)
# The window row needs the Qt build (bench_window_health exists only with it).
window=""
if cmake --build "$dir" --target help 2>/dev/null | grep -q '^bench_window_health:'; then
  targets+=(bench_window_health)
  window="$dir/bench/bench_window_health"
fi
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >/dev/null
out="$(mktemp -d /tmp/kt-bench-all-XXXXXX)"
program="$dir/app/kelvratools"

echo "running bench_link_roundtrip ..." >&2
"$dir/bench/bench_link_roundtrip" --requests 2000 --idle-seconds 10 >"$out/roundtrip.txt" || true
echo "running bench_report_map on grid-232 ..." >&2
"$dir/bench/bench_report_map" --network tests/networks/grid-232.json >"$out/map.txt" || true
echo "running the full health test of grid-232 ..." >&2
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json \
  --limit-seconds 1800 >"$out/grid.txt" || true
echo "running the full health test of grid-232 with the results store off, then on ..." >&2
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json --store-on-off \
  --limit-seconds 1800 >"$out/store.txt" || true
echo "running history and compare on 1,000 stored full tests of the demo house ..." >&2
"$dir/bench/bench_store_queries" --runs 1000 >"$out/queries.txt" || true
echo "running the full health test of grid-232 with the transmit status reports on, then off ..." >&2
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json --signal on \
  --limit-seconds 1800 >"$out/grid-signal-on.txt" || true
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json --signal off \
  --limit-seconds 1800 >"$out/grid-signal-off.txt" || true
echo "running the full health test of grid-232 without the HTML report, then with store, reports and HTML all off ..." >&2
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json --signal on --no-html \
  --limit-seconds 1800 >"$out/grid-no-html.txt" || true
"$dir/bench/bench_health_full" --program "$program" --network tests/networks/grid-232.json --signal off --no-db \
  --no-html --limit-seconds 1800 >"$out/grid-all-off.txt" || true
if [ -n "$window" ]; then
  echo "running the full health test of grid-232 in the window (offscreen) ..." >&2
  "$dir/bench/bench_health_full" --program "$window" --network tests/networks/grid-232.json \
    --limit-seconds 1800 >"$out/window.txt" || true
fi
echo "running the web dashboard: grid-232 with 50 live-stream watchers, then GET /api/nodes under 20 clients ..." >&2
"$dir/bench/bench_web_serve" --program "$program" --network tests/networks/grid-232.json --runs 3 >"$out/web.txt" || true
if [ -z "${KT_BENCH_QUICK:-}" ]; then
  echo "running the full health test of demo-house with wire and radio emulated ..." >&2
  "$dir/bench/bench_health_full" --program "$program" --emulate --limit-seconds 1800 >"$out/emulated.txt" || true
fi
if [ -n "${KT_BENCH_LR:-}" ]; then
  echo "running the full health test of lr-1000 with wire and radio emulated ..." >&2
  python3 tests/networks/make_lr_1000.py "$out/lr-1000.json"
  "$dir/bench/bench_health_full" --program "$program" --network "$out/lr-1000.json" --emulate \
    --limit-seconds "${KT_BENCH_LR_LIMIT_S:-7200}" >"$out/lr-emulated.txt" || true
fi

# value KEY FILE: the value of a "key value" line ("-" when missing).
value() { awk -v k="$1" '$1 == k { print $2; found = 1 } END { if (!found) print "-" }' "$2" 2>/dev/null || echo -; }
# Round-trip lines look like "round trip median      123.4 us  < 1000 us".
rt() { grep -E "^$1" "$out/roundtrip.txt" | awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9.]+$/) { print $i " " $(i+1); exit } }'; }
touch "$out/emulated.txt" "$out/lr-emulated.txt" "$out/window.txt" "$out/grid-no-html.txt" "$out/grid-all-off.txt" "$out/map.txt" "$out/web.txt"

printf '%-58s %s\n' "benchmark" "result"
printf '%-58s %s\n' "---------" "------"
printf '%-58s %s\n' "request round trip over a pty, median" "$(rt 'round trip median')"
printf '%-58s %s\n' "request round trip over a pty, p99" "$(rt 'round trip p99')"
printf '%-58s %s\n' "CPU while idle (link open, line quiet)" "$(rt 'idle CPU')"
# measured FILE [PREFIX]: "CPU c s, peak m MB" of a child program's run.
measured() { printf 'CPU %s s, peak %s MB' "$(value "${2:-}cpu_s" "$1")" "$(value "${2:-}peak_rss_mb" "$1")"; }
# ratio A B: A / B to three places ("-" without B).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-") printf "%.3f", a / b; else print "-" }'; }
printf '%-58s %s s (exit %s; %s)\n' "grid-232 full health test, no emulation: wall" "$(value wall_s "$out/grid.txt")" \
  "$(value exit_status "$out/grid.txt")" "$(measured "$out/grid.txt")"
printf '%-58s %s s\n' "grid-232 full health test, no emulation: CPU" "$(value cpu_s "$out/grid.txt")"
printf '%-58s %s MB\n' "grid-232 full health test: peak memory (headless program)" "$(value peak_rss_mb "$out/grid.txt")"
on_wall="$(value wall_s "$out/grid-signal-on.txt")"; off_wall="$(value wall_s "$out/grid-signal-off.txt")"
printf '%-58s %s s / %s s (%s / %s)\n' "grid-232 full health test, reports on / off: wall" "$on_wall" "$off_wall" \
  "$(measured "$out/grid-signal-on.txt")" "$(measured "$out/grid-signal-off.txt")"
printf '%-58s %s\n' "grid-232 full health test, reports on / off: wall ratio" "$(ratio "$on_wall" "$off_wall")"
all_cpu="$(value cpu_s "$out/grid-signal-on.txt")"
printf '%-58s %s s (exit %s; %s)\n' "grid-232 full test, store + reports + HTML all off: wall" \
  "$(value wall_s "$out/grid-all-off.txt")" "$(value exit_status "$out/grid-all-off.txt")" "$(measured "$out/grid-all-off.txt")"
printf '%-58s %s\n' "grid-232 full test, CPU all on / all off" "$(ratio "$all_cpu" "$(value cpu_s "$out/grid-all-off.txt")")"
printf '%-58s %s (goal <= 1.05)\n' "grid-232 full test, CPU store on / off" "$(value store_cpu_ratio "$out/store.txt")"
printf '%-58s %s (goal <= 1.02)\n' "grid-232 full test, CPU reports on / off" \
  "$(ratio "$all_cpu" "$(value cpu_s "$out/grid-signal-off.txt")")"
printf '%-58s %s (%s s of CPU; %s)\n' "grid-232 full test, CPU HTML report on / off" \
  "$(ratio "$all_cpu" "$(value cpu_s "$out/grid-no-html.txt")")" \
  "$(awk -v a="$all_cpu" -v b="$(value cpu_s "$out/grid-no-html.txt")" 'BEGIN { if (b != "-" && a != "-") printf "%.2f", a - b; else print "-" }')" \
  "$(measured "$out/grid-no-html.txt")"
printf '%-58s %s s (%s)\n' "demo-house emulated: wall" "$(value wall_s "$out/emulated.txt")" "$(measured "$out/emulated.txt")"
printf '%-58s %s s\n' "demo-house emulated: line or radio busy (emulated time)" "$(value emulated_busy_s "$out/emulated.txt")"
printf '%-58s %s\n' "demo-house emulated: wall / emulated time" "$(value ratio_to_emulated "$out/emulated.txt")"
printf '%-58s %s s (exit %s; %s)\n' "lr-1000 emulated full test: wall" "$(value wall_s "$out/lr-emulated.txt")" \
  "$(value exit_status "$out/lr-emulated.txt")" "$(measured "$out/lr-emulated.txt")"
printf '%-58s %s (busy %s s; goal <= 1.05)\n' "lr-1000 emulated full test: wall / emulated time" \
  "$(value ratio_to_emulated "$out/lr-emulated.txt")" "$(value emulated_busy_s "$out/lr-emulated.txt")"
printf '%-58s %s MB (goal <= 80 MB)\n' "lr-1000 emulated full test: peak memory" "$(value peak_rss_mb "$out/lr-emulated.txt")"
printf '%-58s %s (off %s s, on %s s; off %s, on %s)\n' "grid-232 full health test: wall with store / without" \
  "$(value store_wall_ratio "$out/store.txt")" "$(value store_off_wall_s "$out/store.txt")" "$(value store_on_wall_s "$out/store.txt")" \
  "$(measured "$out/store.txt" store_off_)" "$(measured "$out/store.txt")"
printf '%-58s %s KB\n' "grid-232 full health test: database size" "$(value store_db_kb "$out/store.txt")"
printf '%-58s %s ms (worst %s ms)\n' "history NODE, 1,000 stored demo-house tests: median" \
  "$(value history_median_ms "$out/queries.txt")" "$(value history_max_ms "$out/queries.txt")"
printf '%-58s %s ms (worst %s ms)\n' "compare, 1,000 stored demo-house tests: median" \
  "$(value compare_median_ms "$out/queries.txt")" "$(value compare_max_ms "$out/queries.txt")"
printf '%-58s %s (1 watcher %s s, 50 more %s s; goal <= 1.05)\n' "web: grid-232 full test, wall with 50 watchers / without" \
  "$(value wall_ratio "$out/web.txt")" "$(value wall_s_none "$out/web.txt")" "$(value wall_s_50_clients "$out/web.txt")"
printf '%-58s %s s / %s s\n' "web: server CPU in run 1, 1 watcher / 51" \
  "$(value run1_server_cpu_s_none "$out/web.txt")" "$(value run1_server_cpu_s_50_clients "$out/web.txt")"
printf '%-58s %s kB / %s kB\n' "web: server resident memory, 1 watcher / 51" \
  "$(value server_rss_kb_none "$out/web.txt")" "$(value server_rss_kb_50_clients "$out/web.txt")"
printf '%-58s %s ms (p50 %s ms)\n' "web: GET /api/nodes p99 under 20 clients" \
  "$(value nodes_latency_ms_p99 "$out/web.txt")" "$(value nodes_latency_ms_p50 "$out/web.txt")"
printf '%-58s %s s (goal < 2 s)\n' "grid-232 map: Graphviz layout + SVG" "$(value layout_svg_s "$out/map.txt")"
printf '%-58s %s s, %s MB (goals < 1 s, < 5 MB)\n' "grid-232 HTML report with its map" "$(value html_s "$out/map.txt")" "$(value html_mb "$out/map.txt")"
if [ -n "$window" ]; then
  printf '%-58s %s MB (wall %s s, exit %s; %s)\n' "grid-232 full health test: peak memory (window, offscreen)" \
    "$(value peak_rss_mb "$out/window.txt")" "$(value wall_s "$out/window.txt")" "$(value exit_status "$out/window.txt")" \
    "$(measured "$out/window.txt")"
else
  printf '%-58s %s\n' "grid-232: peak memory of the window" "not measured (no window in this build)"
fi
echo "raw output: $out" >&2
