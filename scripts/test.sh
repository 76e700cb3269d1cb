#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the hardening
# runs: the sanitizer builds of the tests and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
scripts/test-hardening.sh
# Builds the Debian package, installs it on this machine, starts it and removes it again.
if [ "${TAVRIN_PACKAGE_TEST:-0}" = 1 ]; then
  scripts/test-package.sh
fi
