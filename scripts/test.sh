#!/usr/bin/env bash
# Installs the dependencies, builds everything with the ci preset (warnings are
# errors) and runs every test, the end-to-end ones on a private X display.
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
cmake --preset ci
cmake --build build/ci -j"$(nproc)"
scripts/with-display.sh ctest --test-dir build/ci --output-on-failure -j2 --timeout 300 --no-tests=error

# The unit and integration tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (docs/sanitizers.md).
scripts/sanitize.sh asan
