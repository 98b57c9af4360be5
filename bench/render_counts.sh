#!/usr/bin/env bash
# Instructions per call of each pixel operation, ours beside pixman's, from
# callgrind: the same count on every run whatever else the machine is
# doing, where bench_render's times move with the load.
#
#   bench/render_counts.sh [BUILD_DIR]     (default build-bench, Release)
#
# For each benchmark the function measured is counted inclusively (all it
# calls) and divided by the number of times it was called.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCUPTALLY_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_render cuptally_catalogues >/dev/null
# The German greeting looks its texts up in the build's catalogue.
CUPTALLY_LOCALEDIR=$(cd "$build" && pwd)/locale
export CUPTALLY_LOCALEDIR
bench=$build/bench/render/bench_render
out=$(mktemp -d "${TMPDIR:-/tmp}/cuptally-counts.XXXXXX")
trap 'rm -rf "$out"' EXIT

# Inclusive instructions per call of the function whose name starts with $2,
# in callgrind output $1.
per_call() {
    awk -v want="$2" '
        function name(s,   id, rest) {
            id = s; sub(/\).*/, "", id); sub(/^\(/, "", id)
            rest = s; sub(/^\([0-9]+\) ?/, "", rest)
            if (rest != "") names[id] = rest
            return names[id]
        }
        /^fn=/  { cur = name(substr($0, 4)); pending = 0; next }
        /^cfn=/ { callee = name(substr($0, 5)); next }
        /^calls=/ { split(substr($0, 7), c, " "); calls[callee] += c[1]; pending = 1; next }
        /^[-+*0-9]/ { incl[cur] += $2; pending = 0; next }
        END {
            for (f in calls) if (index(f, want) == 1 && calls[f] > 0) {
                printf "%.0f %d\n", incl[f] / calls[f], calls[f]; exit
            }
            print "0 0"
        }' "$1"
}

# name of the benchmark, function counted, label
rows=(
    "BM_screen_fill$|gfx_fill_rect(|full-screen fill 240x320, opaque (ours)"
    "BM_screen_fill_pixman|pixman_fill|full-screen fill 240x320 (pixman_fill)"
    "BM_panel_fill$|gfx_fill_rect(|translucent panel 220x260 (ours)"
    "BM_panel_fill_pixman|pixman_image_composite32|translucent panel 220x260 (pixman OVER)"
    "BM_image_copy$|gfx_draw_image(|image copy 240x280 (ours)"
    "BM_image_copy_pixman|pixman_image_composite32|image copy 240x280 (pixman SRC)"
    "BM_greeting_paint$|screen_paint(|full greeting paint"
    "BM_greeting_paint_de|screen_paint(|full greeting paint, in German with euros"
    "BM_drinkers_paint/1$|screen_paint(|drinker list paint, 1 entry"
    "BM_drinkers_paint/13$|screen_paint(|drinker list paint, 13 entries"
    "BM_drinkers_paint/14$|screen_paint(|drinker list paint, 14 entries"
    "BM_drinkers_paint/100$|screen_paint(|drinker list paint, 100 entries"
    "BM_drinkers_paint/1000$|screen_paint(|drinker list paint, 1000 entries"
)
printf '%-48s %12s\n' "operation" "instructions"
for row in "${rows[@]}"; do
    IFS='|' read -r filter fn label <<<"$row"
    file=$out/$(echo "$filter" | tr -c 'A-Za-z0-9_' _).out
    valgrind --tool=callgrind --callgrind-out-file="$file" "$bench" \
        --benchmark_filter="$filter" --benchmark_min_time=0.05 >/dev/null 2>&1
    read -r ir calls < <(per_call "$file" "$fn")
    printf '%-48s %12s   (%d calls)\n' "$label" "$ir" "$calls"
done
