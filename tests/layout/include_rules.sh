#!/bin/bash
# Which folder may include which: fails with every include that breaks a rule.
#   include_rules.sh SOURCE_DIR
set -u
cd "${1:?source folder}" || exit 2
status=0

# Prints the includes of the files in FILES (one path a line) that name one of the folders
# in PATTERN, with RULE as the reason.
refuse() {
  local rule=$1 pattern=$2 hits
  shift 2
  [ $# -eq 0 ] && return
  hits=$(grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)/" "$@")
  if [ -n "$hits" ]; then
    echo "$rule:"
    echo "$hits" | sed 's/^/  /'
    status=1
  fi
}

sources() { find "$@" -maxdepth "${DEPTH:-99}" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort; }

# The window-operations interface is called by the core: it reaches nothing above it.
mapfile -t files < <(DEPTH=1 sources ui)
refuse "ui/ (the window operations) includes the core or the commands" \
  'health|network|report|store|alerts|commands|program|ui/console|ui/qt|ui/web' "${files[@]}"
# Shared pieces of the faces (ui/ folders other than the three faces) reach no core layer.
mapfile -t files < <(find ui -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) \
  -not -path 'ui/console/*' -not -path 'ui/qt/*' -not -path 'ui/web/*' | sort)
refuse "a shared piece of the faces includes the core" 'health|network|report|store' "${files[@]}"
# The faces stand side by side.
mapfile -t files < <(sources ui/web)
refuse "ui/web includes the console face" 'ui/console' "${files[@]}"
mapfile -t files < <(sources ui/console)
refuse "ui/console includes another face" 'ui/web|ui/qt' "${files[@]}"
mapfile -t files < <(sources ui/qt)
refuse "ui/qt includes the console face" 'ui/console' "${files[@]}"
# The commands and the start-up serve every face and know none.
mapfile -t files < <(sources commands program)
refuse "commands/ or program/ includes a face" 'ui/console|ui/qt|ui/web' "${files[@]}"
# The core never reaches up.
mapfile -t files < <(sources link services network health store report alerts sim)
refuse "a core layer includes the commands, the start-up or a face" \
  'commands|program|ui/console|ui/qt|ui/web' "${files[@]}"

[ $status -eq 0 ] && echo "include rules hold"
exit $status
