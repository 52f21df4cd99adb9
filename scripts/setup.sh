#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, then
# configures and builds. Quick when already done: packages are installed only
# when one is missing, npm ci runs only when the lock file changed, and the
# build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  nlohmann-json3-dev libsimdjson-dev libsodium-dev libbrotli-dev libcurl4-openssl-dev libssl-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libicu-dev
  xvfb xauth x11-utils xdotool dbus-x11 dbus-daemon chromium nodejs desktop-file-utils
  fonts-noto-color-emoji fonts-liberation2
)

missing_packages() {
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
}

missing_packages
if ((${#missing[@]})); then
  # Two set-ups on one machine (two checkouts built at once) must not race
  # for the package manager's locks: one installs while the other waits, then
  # looks again at what is still missing. Waiting on the locks also covers
  # the system's own package runs.
  lock=/tmp/quillmere-setup-packages.lock
  if touch "$lock" 2>/dev/null && exec 9>>"$lock"; then flock 9; fi
  missing_packages
  if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    APT=(apt-get -o DPkg::Lock::Timeout=600)
    $SUDO "${APT[@]}" update -q
    $SUDO "${APT[@]}" install -y -q --no-install-recommends "${missing[@]}"
  fi
  exec 9>&-
fi

# The page's bundler (rollup, run by the build) and its test tooling (jsdom,
# playwright-core, axe-core), pinned in the lock file.
if [ ! -f web/node_modules/.package-lock.json ] || ! cmp -s web/package-lock.json web/node_modules/.quillmere-lock-stamp; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json web/node_modules/.quillmere-lock-stamp
fi

BUILD_TYPE=${QUILLMERE_BUILD_TYPE:-RelWithDebInfo}
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
fi
cmake --build build
