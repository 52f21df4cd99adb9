#!/usr/bin/env bash
# The whole set-up (packages, test tooling, build), then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
