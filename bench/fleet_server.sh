#!/usr/bin/env bash
# Many boxes, one PostgreSQL server: N boxes (kelvratools --simulate, a single-node
# test each, each its own site) write to one server at once. Prints every run
# stored once (yes/no), wall time per box against one box alone, and the time of
# `sites` on 50 sites x 100 runs (made by SQL).
#   bench/fleet_server.sh [PROGRAM] [N]     (default build/app/kelvratools, 50)
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "${1:-build/app/kelvratools}")"
boxes="${2:-50}"
bin="$(ls -d /usr/lib/postgresql/*/bin | tail -1)"
dir="$(mktemp -d /tmp/ktfleet-bench-XXXXXX)"
as=()
if [ "$(id -u)" -eq 0 ]; then chown nobody "$dir"; as=(runuser -u nobody --); fi
cleanup() { "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
echo "kt-bench" > "$dir/pw"; chmod 644 "$dir/pw"
"${as[@]}" "$bin/initdb" -D "$dir/data" -U kt --pwfile="$dir/pw" -A scram-sha-256 --no-sync >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-k $dir -c listen_addresses= -c max_connections=300" start >/dev/null
printf '*:*:*:kt:kt-bench\n' > "$dir/pgpass"; chmod 600 "$dir/pgpass"
export PGPASSFILE="$dir/pgpass"
psql() { "$bin/psql" -X -q -t -A -d "postgresql://kt@/$1?host=$dir" -c "$2"; }
psql postgres "CREATE DATABASE fleet" ; psql postgres "CREATE DATABASE sites"
uri="postgresql://kt@/fleet?host=$dir"
box() {  # box NAME
  mkdir -p "$dir/logs/$1"
  "$program" --headless --simulate --log-dir "$dir/logs/$1" --db "$uri" --site "$1" --run health-node 2 \
    >"$dir/logs/$1/out.txt" 2>&1
}
now() { date +%s.%N; }
t0=$(now); box alone; t1=$(now)
alone=$(echo "$t1 - $t0" | bc)
t0=$(now)
for i in $(seq 1 "$boxes"); do box "box$i" & done
wait
t1=$(now)
together=$(echo "$t1 - $t0" | bc)
stored=$(psql fleet "SELECT count(*) FROM runs WHERE kind = 'health'")
distinct=$(psql fleet "SELECT count(DISTINCT site) FROM runs WHERE kind = 'health' AND site LIKE 'box%'")
nodes=$(psql fleet "SELECT count(*) FROM node_results")
# 50 sites x 100 health runs of 10 nodes: made by SQL after the program made the schema.
"$program" --headless --db "postgresql://kt@/sites?host=$dir" --run runs >/dev/null 2>&1 || true
psql sites "INSERT INTO runs (home_id, controller_id, kind, mode, started_at, ended_at, ending, site, run_key)
  SELECT 'C0FFEE01', 1, 'health', 'full', 1000 + g, 1060 + g, 'completed', 'site' || (g % 50), md5(g::text)
  FROM generate_series(1, 5000) g"
psql sites "INSERT INTO node_results (run_id, node_id, nh, category)
  SELECT r.id, n, (r.id + n) % 11, (ARRAY['GREEN','YELLOW','RED','FAILED'])[1 + (r.id + n) % 4]
  FROM runs r, generate_series(2, 11) n"
best_of_3() {  # best_of_3 COMMAND: whole program, milliseconds
  local best="" t0 t1 ms
  for _ in 1 2 3; do
    t0=$(now); "$program" --headless --db "postgresql://kt@/sites?host=$dir" --site site1 --run "$1" >/dev/null; t1=$(now)
    ms=$(echo "($t1 - $t0) * 1000 / 1" | bc)
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
best=$(best_of_3 sites)
base=$(best_of_3 "runs 1")
echo "boxes                     $boxes"
echo "health runs stored        $stored (expected $((boxes + 1))), sites $distinct, node rows $nodes"
echo "one box alone             ${alone} s"
echo "$boxes boxes at once        ${together} s (ratio $(echo "scale=2; $together / $alone" | bc))"
echo "sites, 50 x 100 runs      ${best} ms (whole program, best of 3)"
echo "runs 1, same database     ${base} ms (the program's start, connection and schema check)"
echo "sites query alone         about $((best - base)) ms"
