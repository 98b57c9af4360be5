#!/usr/bin/env bash
# Sets up and runs every test: installs what is missing; runs the threaded
# suites under ThreadSanitizer and, where clang is installed, each fuzz
# target briefly over its corpus; then builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The tree follows .clang-format.
if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
fi
build=${CUPTALLY_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUPTALLY_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# ThreadSanitizer cannot share a build with AddressSanitizer, so the suites
# that run threads get a tree of their own.
tsan=${CUPTALLY_TSAN_BUILD:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUPTALLY_SANITIZE=thread \
    -DCUPTALLY_BENCH=OFF >/dev/null
cmake --build "$tsan" --target test_platform test_reader test_elvin test_alerts test_present test_offline \
    cuptally-reader-sim test_admin cuptally-admin test_web cuptally-web
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Only those suites are built; the others' placeholders are left out.
(cd "$tsan" && ctest --output-on-failure --timeout 300 -j "$(nproc)" -E _NOT_BUILT)

# A short fuzz smoke run: each target over its corpus and a couple of
# thousand generated inputs. New inputs go to a scratch directory, not into
# the committed corpus.
if command -v clang++ >/dev/null; then
    fuzz=${CUPTALLY_FUZZ_BUILD:-build-fuzz}
    CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCUPTALLY_FUZZ=ON -DCUPTALLY_SANITIZE=ON -DCUPTALLY_BENCH=OFF >/dev/null
    targets=(config tga reader notification url expression rows config_words password_file keys web_fields)
    cmake --build "$fuzz" --target "${targets[@]/#/fuzz_}"
    for t in "${targets[@]}"; do
        scratch=$(mktemp -d)
        "$fuzz/tests/fuzz/fuzz_$t" -runs=2000 -artifact_prefix="$fuzz/" "$scratch" \
            "tests/fuzz/corpus/$t" 2>"$fuzz/fuzz_$t.log" ||
            { cat "$fuzz/fuzz_$t.log"; exit 1; }
        rm -rf "$scratch"
        echo "fuzz_$t: $(tail -n 1 "$fuzz/fuzz_$t.log")"
    done
fi

# The whole suite last, so that its summary closes the output.
(cd "$build" && ctest --output-on-failure --timeout 300 -j "$(nproc)")
