#!/usr/bin/env bash
# Runs the whole test suite from a fresh clone: installs every package of
# tools/packages.txt, builds, runs CTest. JOBS=N builds and tests with N
# parallel jobs (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$velmora_root/build"
ctest -j "$jobs" --output-on-failure --timeout 600
