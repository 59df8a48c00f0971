#!/usr/bin/env bash
# Builds with a sanitizer and runs the tests it is for, on a private X display:
#   scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration tests
#   scripts/sanitize.sh tsan   # ThreadSanitizer: the tests labelled `concurrency`, three runs each
# Extra arguments go to ctest (e.g. -R Executor). Any report ends the test that raised it,
# so the run fails; docs/sanitizers.md has the figures and the suppressions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$#" -eq 0 ]; then
  echo "usage: $0 asan|tsan [ctest arguments...]" >&2
  exit 2
fi
kind=$1
shift
supp="$root/tests/sanitizers"

case "$kind" in
  asan)
    # Stack-use-after-return matters here: callbacks handed to other threads may capture
    # the caller's locals by reference.
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    cmake --preset asan >/dev/null
    cmake --build build/asan --target unit_and_integration_tests -j"$(nproc)"
    scripts/with-display.sh ctest --test-dir build/asan -L 'unit|integration' --output-on-failure \
      -j2 --timeout 600 --no-tests=error "$@"
    ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    cmake --preset tsan >/dev/null
    cmake --build build/tsan --target concurrency_tests -j2
    scripts/with-display.sh ctest --test-dir build/tsan -L concurrency --output-on-failure \
      -j2 --timeout 600 --no-tests=error --repeat until-fail:3 "$@"
    ;;
  *)
    echo "unknown sanitizer run: $kind (asan or tsan)" >&2
    exit 2
    ;;
esac
