#!/usr/bin/env bash
# Link survey on grid-232 with the wire and the radio emulated: the program's wall
# time over the simulator's busy time (goal <= 1.05), and the test frames sent per
# link against those the levels searched need (the survey's JSON: levelsSent,
# framesSent, and the levels each direction kept).
#   bench/link_survey.sh [NODES...]     default: node 112 (19 links, about 3 minutes);
#                                       "all" surveys the whole network (2343 links, hours)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${KT_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DKT_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target kelvratools bench_health_full >/dev/null
nodes="${*:-112}"
[ "$nodes" = "all" ] && nodes=""
out="$("$dir/bench/bench_health_full" --program "$dir/app/kelvratools" --network tests/networks/grid-232.json \
  --emulate --limit-seconds 36000 --run "link-survey $nodes")"
echo "$out"
work="$(echo "$out" | awk '/^work_dir /{print $2}')"
python3 - "$work" <<'PY'
import glob, json, sys
survey = json.load(open(glob.glob(sys.argv[1] + "/Link survey_*.json")[0]))
links = survey["links"]
needed = sum(len(d["levels"]) * survey["framesPerLevel"] for l in links if l["reached"] for d in l["directions"])
print("links", len(links))
print("levels_sent", survey["levelsSent"])
print("frames_sent", survey["framesSent"])
print("frames_needed", needed)
print("frames_per_link %.1f" % (survey["framesSent"] / max(1, len(links))))
PY
