#!/usr/bin/env bash
# Installs the Debian packages a script needs (when run as root) and builds
# into build/. Sourced by demo.sh (with velmora_need=demo: the demo's packages
# and the programs only) and test.sh (every package, everything).
#
# JOBS=N builds (and tests) with N parallel jobs; the default is every core.
set -euo pipefail

velmora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
velmora_need=${velmora_need:-}

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in
  '' | *[!0-9]* | 0) echo "JOBS=$jobs: give the number of parallel jobs, 1 or more" >&2; exit 1 ;;
esac

missing=()
for pkg in $("$velmora_root/tools/packages.sh" $velmora_need); do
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

build="$velmora_root/build"
# The demo leaves out what needs the other packages, unless build/ was already
# configured with them (tools/test.sh), and builds the programs only.
if [ "$velmora_need" = demo ]; then
  targets=(--target Velmora_Recovery Velmora_Calibration Velmora_Simulate Velmora_Score Velmora_Convert)
  options=()
  [ -f "$build/CMakeCache.txt" ] || options=(-DBUILD_TESTING=OFF -DVELMORA_BENCH=OFF -DVELMORA_PYTHON=OFF)
else
  targets=()
  options=(-DBUILD_TESTING=ON -DVELMORA_BENCH=ON -DVELMORA_PYTHON=ON)
fi
echo "Configuring $build"
cmake -S "$velmora_root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${options[@]+"${options[@]}"} >/dev/null
# One line per target built (make names a shared target again for each program
# asked for: said once); the whole output goes to build/build.log, and its end
# is shown when the build fails.
echo "Building with $jobs parallel jobs (JOBS=N to change); the full log is $build/build.log"
status=0
cmake --build "$build" -j "$jobs" ${targets[@]+"${targets[@]}"} 2>&1 | tee "$build/build.log" |
  sed -un 's/^\[ *[0-9]*%\] Built target //p' |
  while read -r target; do
    [[ " ${built-} " == *" $target "* ]] || { echo "  built $target"; built+=" $target"; }
  done || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 30 "$build/build.log" >&2
  echo "The build failed (status $status); the full log is $build/build.log" >&2
  exit "$status"
fi
