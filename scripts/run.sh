#!/usr/bin/env bash
# The whole set-up (packages, test tooling, build), then the application.
# With no daemon installed, the stand-in daemon built beside it serves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/bin/quillmere-desktop "$@"
