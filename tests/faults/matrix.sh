#!/usr/bin/env bash
# The fault matrix as a table: runs every case of test_fault_matrix (CI runs
# the same cases through CTest with short outages) and prints the rows, one
# per case, in Markdown.
#
#   tests/faults/matrix.sh                  # short outages, as CI
#   CUPTALLY_MATRIX_LONG=1 tests/faults/matrix.sh   # outages past the kiosk's time-outs
#
# The build is build-test (scripts/test.sh makes it); CUPTALLY_TEST_BUILD
# names another. The cases run one after another: their times are then those
# of a quiet machine, not of a crowded one.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${CUPTALLY_TEST_BUILD:-build-test}
binary="$build/tests/faults/test_fault_matrix"
[ -x "$binary" ] || { echo "matrix: build $binary first (scripts/test.sh)" >&2; exit 1; }
report=$(mktemp)
trap 'rm -f "$report"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy CUPTALLY_HEADLESS=1
status=0
CUPTALLY_MATRIX_REPORT="$report" "$binary" --gtest_filter='*FaultMatrix*' \
    >"$build/fault-matrix.log" 2>&1 || status=$?
echo "| Fault | During | What the operator sees (standard error: status texts, sounds, exit status) | Recovery, by itself | Ledger |"
echo "|---|---|---|---|---|"
cat "$report"
if [ "$status" -ne 0 ]; then
    echo "matrix: some cases failed; see $build/fault-matrix.log" >&2
fi
exit "$status"
