#!/usr/bin/env bash
# Installs the Debian packages the build needs (when run as root) and builds
# everything into build/. Sourced by demo.sh and test.sh.
set -euo pipefail

VELMORA_PACKAGES=$(tr '\n' ' ' < "$(dirname "${BASH_SOURCE[0]}")/packages.txt")

velmora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

missing=()
for pkg in $VELMORA_PACKAGES; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$velmora_root" -B "$velmora_root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$velmora_root/build" -j "$jobs" >/dev/null
