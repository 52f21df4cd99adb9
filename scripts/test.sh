#!/usr/bin/env bash
# The whole set-up (packages, test tooling, build), then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Two tests more than there are cores: most tests spend much of their time
# waiting on a window, a browser or a daemon they started (on two cores the
# tests kept the cores busy about half the time), so the spare slots keep the
# cores working while a test waits.
ctest --test-dir build --output-on-failure --timeout 300 -j"$(( $(nproc) + 2 ))"
