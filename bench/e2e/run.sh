#!/usr/bin/env bash
# Every figure of the kiosk beside its anchor, in one command: builds a
# Release tree, runs bench_e2e (tags, touches headless and under Xvfb, the
# fan-out to other kiosks), the statistics of every kind of user on ledgers
# of 1 and 10 million rows (bench_accounts), each after a quiet while as at a
# kiosk, then the pixels beside pixman (bench_render) and the idle kiosk's
# processor time, memory and start-up (bench/idle.sh). Takes about 45
# minutes; the tables go to standard output and to BUILD/e2e-report.md.
#
#   bench/e2e/run.sh [--build DIR] [--rows N,N] [--no-ledger] [--no-pixels]
#                    [bench_e2e options]
#
# --build: the Release tree (default build-e2e); --rows: the ledger sizes
# (default 1000000,10000000); --no-ledger leaves the statistics out;
# --no-pixels leaves out the pixels, the idle kiosk and the start-up. The
# other options go to bench_e2e (--trials=N, --kiosks=1,20,100, --no-sdl,
# --flush=N, --smoke, ...; see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-e2e
rows=1000000,10000000
ledger=1
pixels=1
e2e_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --no-ledger) ledger=0; shift ;;
    --no-pixels) pixels=0; shift ;;
    *) e2e_args+=("$1"); shift ;;
    esac
done
scripts/deps.sh
# The fixtures (tests/fixtures) start the servers: the tests are built too.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCUPTALLY_TESTS=ON \
    -DCUPTALLY_BENCH=ON >/dev/null
cmake --build "$build" --target bench_e2e bench_accounts bench_render cuptally
report="$build/e2e-report.md"
{
    echo "# End-to-end latencies ($(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD))"
    echo
    echo "$(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
    echo
} >"$report"
"$build/bench/e2e/bench_e2e" "${e2e_args[@]}" --report="$build/e2e-latencies.md"
cat "$build/e2e-latencies.md" >>"$report"
if [ "$ledger" = 1 ]; then
    IFS=, read -r -a sizes <<<"$rows"
    for n in "${sizes[@]}"; do
        echo "## Statistics on a ledger of $n rows" | tee -a "$report"
        echo "Load average at the start: $(cat /proc/loadavg)" | tee -a "$report"
        "$build/bench/accounts/bench_accounts" --rows="$n" \
            --benchmark_filter='after_idle' 2>&1 | grep -E '^(BM_|ledger:)' | tee -a "$report"
    done
fi
if [ "$pixels" = 1 ]; then
    echo "## Pixels beside pixman (medians of 20, interleaved)" | tee -a "$report"
    echo "Load average at the start: $(cat /proc/loadavg)" | tee -a "$report"
    "$build/bench/render/bench_render" --benchmark_repetitions=20 \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
        2>/dev/null | grep -E '_median ' | tee -a "$report"
    echo "## The idle kiosk and its start-up" | tee -a "$report"
    echo "Load average at the start: $(cat /proc/loadavg)" | tee -a "$report"
    bench/idle.sh --seconds 60 --starts 20 --build "$build" 2>&1 | tee -a "$report"
fi
echo "bench/e2e/run.sh: the report is in $report"
