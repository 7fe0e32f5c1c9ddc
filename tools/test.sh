#!/usr/bin/env bash
# Runs the whole test suite from a fresh clone: installs, builds, runs CTest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$velmora_root/build"
ctest -j "$jobs" --output-on-failure --timeout 600
