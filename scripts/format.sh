#!/usr/bin/env bash
# Formats the C++ files in place with .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
FOLDERS=(app bench fuzz health link network report services sim store tests ui)
git ls-files -z -- "${FOLDERS[@]/%//*.cpp}" "${FOLDERS[@]/%//*.h}" | xargs -0 -r clang-format --style=file -i
