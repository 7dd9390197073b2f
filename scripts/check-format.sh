#!/usr/bin/env bash
# Lists the C++ files whose layout differs from .clang-format.
# Exit 0 when every file is formatted, 1 (with their names) when some are not.
set -euo pipefail
cd "$(dirname "$0")/.."
FOLDERS=(app bench fuzz health link network report services sim store tests ui)
status=0
while IFS= read -r -d '' file; do
  if ! clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "$file"
    status=1
  fi
done < <(git ls-files -z -- "${FOLDERS[@]/%//*.cpp}" "${FOLDERS[@]/%//*.h}")
if [ "$status" -ne 0 ]; then
  echo "Not formatted (run scripts/format.sh)." >&2
fi
exit "$status"
