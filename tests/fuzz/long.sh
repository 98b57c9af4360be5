#!/usr/bin/env bash
# The long fuzz run, by hand: each libFuzzer target until it has executed
# CUPTALLY_FUZZ_RUNS inputs (10 million by default) in CUPTALLY_FUZZ_JOBS
# processes side by side (3 by default: leave the rest of the machine to
# others), starting from its committed corpus. Prints one line per target:
# executions, the coverage its corpus reaches (libFuzzer's cov and ft), the
# corpus grown, and the findings. Findings are left in BUILD/findings/, new
# corpus inputs in BUILD/corpus/TARGET/; neither touches the committed corpus.
#
#   tests/fuzz/long.sh                 # every target
#   tests/fuzz/long.sh config rows     # some of them
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${CUPTALLY_FUZZ_LONG_BUILD:-build-fuzzlong}
runs=${CUPTALLY_FUZZ_RUNS:-10000000}
jobs=${CUPTALLY_FUZZ_JOBS:-3}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(config tga reader notification url expression rows config_words password_file)
fi
# Optimised with the sanitizers: many more runs a second than the debug tree.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCUPTALLY_FUZZ=ON -DCUPTALLY_SANITIZE=ON -DCUPTALLY_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >/dev/null
mkdir -p "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    logs="$build/logs/$t"
    rm -rf "$logs"
    mkdir -p "$corpus" "$logs"
    started=$(date +%s)
    # Each job runs its share; all share one corpus and pick up each
    # other's finds. Standard error of the target itself is closed: some
    # (the password file's) say why they refuse every input.
    (cd "$logs" && "$OLDPWD/$build/tests/fuzz/fuzz_$t" -jobs="$jobs" -workers="$jobs" \
        -runs=$(((runs + jobs - 1) / jobs)) -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$OLDPWD/$build/findings/$t-" "$OLDPWD/$corpus" \
        "$OLDPWD/tests/fuzz/corpus/$t" >/dev/null 2>&1) || true
    seconds=$(($(date +%s) - started))
    executed=$(cat "$logs"/fuzz-*.log 2>/dev/null |
        sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
    # The coverage of everything found, read in one pass over the corpus.
    inited=$("$build/tests/fuzz/fuzz_$t" -runs=0 -close_fd_mask=2 "$corpus" \
        "tests/fuzz/corpus/$t" 2>&1 | grep -m1 -E 'INITED|DONE' || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
    inputs=$(find "$corpus" -type f | wc -l)
    findings=$(find "$build/findings" -name "$t-*" -type f | wc -l)
    echo "fuzz_$t: $executed executions in ${seconds} s ($jobs jobs), cov $cov, ft $ft," \
        "$inputs new corpus inputs, $findings findings"
done
