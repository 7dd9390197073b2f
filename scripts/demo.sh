#!/usr/bin/env bash
# Set up, build, and run a full network health test on the built-in simulated
# network. The log, the report (.txt) and its JSON twin land in ./demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)" --target kelvratools
mkdir -p demo-out
cd demo-out
../build/app/kelvratools --headless --simulate --log-dir . --run health-full "$@"
