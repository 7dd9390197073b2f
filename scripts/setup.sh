#!/usr/bin/env bash
# Installs the Debian packages the build needs (run as root, or with sudo).
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config git
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      libserialport-dev nlohmann-json3-dev qt6-base-dev
      clang clang-format libclang-rt-dev xvfb ccache mold
      libsoci-dev libpq-dev postgresql libboost-dev libgraphviz-dev qt6-charts-dev libcpp-httplib-dev libcurl4-openssl-dev
      libxml2-dev chromium python3 prometheus libsystemd-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
