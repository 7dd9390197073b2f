#!/usr/bin/env bash
# Builds the Debian package from a built tree, installs it with apt and runs the
# installed program on the built-in simulator.
#   scripts/package-test.sh [BUILD_DIR]     (default: build, as scripts/test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
rm -rf "$dir/package"
cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$dir/package" >/dev/null
deb=$(ls "$dir"/package/kelvratools_*.deb)
echo "package: $deb ($(du -h "$deb" | cut -f1))"
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$PWD/$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq kelvratools >/dev/null' EXIT
work=$(mktemp -d)
/usr/bin/kelvratools --version
(cd "$work" && /usr/bin/kelvratools --headless --simulate --log-dir "$work" --run health-full >"$work/out.txt")
grep -q " Summary: 10 nodes tested" "$work/out.txt"
ls "$work"/Z-Wave\ Network\ Health_*.txt >/dev/null
test -f /usr/share/man/man1/kelvratools.1* && test -f /usr/share/kelvratools/networks/demo-house.json
/usr/bin/kelvra-sim --help >/dev/null
# A build with the window packs its program beside kelvratools, with the libraries it needs.
if [ -x "$dir/app/kelvratools-window" ]; then
  QT_QPA_PLATFORM=offscreen /usr/bin/kelvratools-window --version >/dev/null
fi
rm -rf "$work"
echo "package installs and runs"
