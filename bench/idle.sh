#!/usr/bin/env bash
# What an idle kiosk costs: the release build, headless, against a private
# MariaDB, a private mosquitto and the reader simulator on loopback, as the
# demo runs them. Reports
#   - exec -> first full paint: from the stamp taken just before exec to the
#     first frame presented after a paint of the whole screen (the kiosk's
#     CUPTALLY_TRACE=1 trace), over several start-ups;
#   - idle CPU over a period (default 60 s) once the kiosk is ready and its
#     status line has cleared: /proc/PID/stat ticks and, finer, the threads'
#     run time from /proc/PID/task/*/schedstat, with each thread's wake-ups;
#     beside it, in the same minute, a program that only wakes as often as
#     the kiosk must (bench_wake_floor), the machine's price of wake-ups;
#   - idle memory from /proc/PID/status and smaps_rollup, and which mapped
#     files hold the resident pages.
#
#   bench/idle.sh [--seconds N] [--starts N] [--build DIR] [--no-build] [--kiosk BINARY]
#                 [--no-url] [--config-extra LINE]...
#
# --no-build takes the programs of DIR as they are (CI's smoke run on its
# test tree) instead of configuring and building a Release tree there.
# --kiosk measures another kiosk binary (an older build, say) with this
# tree's servers and simulator; one without the trace has no start-up figure.
# --no-url leaves elvin-url out of the configuration, for a kiosk that finds
# its broker by discovery (--config-extra "elvin-scope NAME").
#
# Nothing is asserted: the figures go to standard output for bench/RESULTS.md.
set -euo pipefail
trap 'echo "idle: line $LINENO failed" >&2' ERR
cd "$(dirname "$0")/.."
top=$PWD

seconds=60
starts=20
build=build-bench
extra=()
url=1
kiosk_bin=
build_it=1
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --starts) starts=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) build_it=0; shift ;;
    --config-extra) extra+=("$2"); shift 2 ;;
    --no-url) url=0; shift ;;
    --kiosk) kiosk_bin=$(realpath "$2"); shift 2 ;;
    *) echo "usage: bench/idle.sh [--seconds N] [--starts N] [--build DIR] [--no-build]" \
            "[--kiosk BINARY] [--no-url] [--config-extra LINE]..." >&2
       exit 2 ;;
    esac
done

if [ "$build_it" = 1 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCUPTALLY_TESTS=OFF >/dev/null
    cmake --build "$build" --target cuptally cuptally-reader-sim bench_exec_stamp \
        bench_wake_floor >/dev/null
fi
build=$(realpath "$build")
[ -n "$kiosk_bin" ] || kiosk_bin=$build/src/shell/cuptally
stamp_bin=$build/bench/idle/bench_exec_stamp
floor_bin=$build/bench/idle/bench_wake_floor

run=$(mktemp -d "${TMPDIR:-/tmp}/cuptally-idle.XXXXXX")
root=$run/root
cp -r assets "$root"
mkdir -p "$root/dev"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT

# A port nobody listens on: a refused connection says it is free.
free_port() {
    local p
    for p in $(shuf -i 20000-60000 -n 50); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return
        fi
    done
    echo "idle: no free port found" >&2
    exit 1
}

user=$(id -un)
sbin=/usr/sbin:/usr/local/sbin:$PATH
db_port=$(free_port)
PATH=$sbin mariadb-install-db --no-defaults --user="$user" --datadir="$run/mariadb" \
    --auth-root-authentication-method=normal --skip-test-db >"$run/mariadb-install.log" 2>&1
PATH=$sbin mariadbd --no-defaults --user="$user" --datadir="$run/mariadb" \
    --socket="$run/mariadb.sock" --port="$db_port" --bind-address=127.0.0.1 \
    --skip-log-bin --skip-name-resolve >"$run/mariadb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
    mariadb-admin --no-defaults -S "$run/mariadb.sock" -u root ping >/dev/null 2>&1 && break
    sleep 0.1
done
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
sql() { mariadb --no-defaults -S "$run/mariadb.sock" -u root "$@"; }
sql -e "CREATE DATABASE cuptally"
sql cuptally <db/schema.sql
sql cuptally <db/demo.sql
{ printf "SET @cuptally_password = '%s'; SET @cuptally_host = '127.0.0.1';\n" "$password"
  cat db/setup-user.sql; } | sql cuptally

bus_port=$(free_port)
cat >"$run/mosquitto.conf" <<CONF
listener $bus_port 127.0.0.1
allow_anonymous true
persistence false
CONF
[ "$(id -u)" -eq 0 ] && echo "user root" >>"$run/mosquitto.conf"
mosquitto -c "$run/mosquitto.conf" >"$run/mosquitto.log" 2>&1 &
pids+=($!)

mkfifo "$run/reader-commands"
exec 3<>"$run/reader-commands"
"$build/tools/reader-sim/cuptally-reader-sim" --link "$root/dev/com1" <&3 >"$run/reader.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$root/dev/com1" ] && break; sleep 0.05; done

{
    echo "mysql-host 127.0.0.1"
    echo "mysql-port $db_port"
    echo "mysql-user cuptally"
    echo "mysql-password $password"
    echo "mysql-database cuptally"
    [ "$url" = 1 ] && echo "elvin-url mqtt://127.0.0.1:$bus_port/cuptally/coffee"
    echo "verbosity 3"
    for line in "${extra[@]}"; do echo "$line"; done
} >"$root/My Documents/Cuptally/config.txt"
chmod 600 "$root/My Documents/Cuptally/config.txt"

# Starts the kiosk headless; its standard error goes to $1. With $2 = trace
# the trace is on (start-up only: it writes a line per frame).
kiosk_pid=
start_kiosk() {
    local trace=0
    [ "${2:-}" = trace ] && trace=1
    CUPTALLY_ROOT=$root CUPTALLY_TRACE=$trace CUPTALLY_SCREENSHOT=$run/screen.png \
        "$stamp_bin" "$kiosk_bin" --headless 2>"$1" &
    kiosk_pid=$!
}

stop_kiosk() {
    kill -TERM "$kiosk_pid" 2>/dev/null || true
    wait "$kiosk_pid" 2>/dev/null || true
}

# Waits until the file holds a line matching the pattern (up to 20 s).
wait_line() {
    for _ in $(seq 400); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "idle: no '$2' in $1:" >&2
    cat "$1" >&2
    return 1
}

# Milliseconds from the exec stamp to the first frame presented after a paint
# of the whole screen.
first_paint_ms() {
    awk '/^exec: / { exec_at = $2 }
         /^trace: .* paint 0,0,240,320$/ { if (!painted) painted = 1 }
         /^trace: .* present$/ { if (painted == 1) { printf "%.2f\n", ($2 - exec_at) * 1000; exit } }' "$1"
}

lscpu | head -n 15 | sed 's/^/machine: /'
echo "kiosk: $kiosk_bin"

# --- Exec -> first full paint ------------------------------------------------
times=()
for i in $(seq "$starts"); do
    log=$run/start-$i.log
    start_kiosk "$log" trace
    wait_line "$log" "status: Cuptally 1.0a2"
    t=$(first_paint_ms "$log")
    [ -n "${CUPTALLY_IDLE_KEEP:-}" ] && cp "$log" "$CUPTALLY_IDLE_KEEP.$i"
    [ -n "$t" ] && times+=("$t")
    stop_kiosk
done
if [ ${#times[@]} -eq 0 ]; then
    echo "exec to first full paint: not traced by this kiosk"
else
    printf '%s\n' "${times[@]}" | sort -n | awk '
        { v[NR] = $1 }
        END { printf "exec to first full paint: median %.2f ms, min %.2f ms, max %.2f ms over %d starts\n",
                     v[int((NR + 1) / 2)], v[1], v[NR], NR }'
fi

# --- Idle CPU and memory -------------------------------------------------------
log=$run/idle.log
start_kiosk "$log"
wait_line "$log" "status: Cuptally 1.0a2"
sleep 5 # the status line's 1.5 s and whatever start-up leaves behind

ticks() { awk '{ print $14 + $15 }' "/proc/$kiosk_pid/stat"; }
run_ns() { cat /proc/"$kiosk_pid"/task/*/schedstat | awk '{ s += $1 } END { printf "%d\n", s }'; }
threads() { ls /proc/"$kiosk_pid"/task | wc -l; }
hz=$(getconf CLK_TCK)
# Per thread: id, name, run time (ns), times it went to sleep (wake-ups).
per_thread() {
    local f
    for f in /proc/"$kiosk_pid"/task/*; do
        echo "${f##*/} $(tr ' ' _ <"$f/comm") $(awk '{ print $1 }' "$f/schedstat")" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$f/status")"
    done
}
per_thread >"$run/threads0"
# The anchor runs beside the kiosk: as many bare wake-ups as the kiosk's
# threads must make (clock 1 a second, reader 4, bus keep-alive 1).
"$floor_bin" 6 "$seconds" >"$run/floor.txt" &
floor_pid=$!
t0=$(ticks); n0=$(run_ns); w0=$(date +%s%N)
sleep "$seconds"
t1=$(ticks); n1=$(run_ns); w1=$(date +%s%N)
wait "$floor_pid"
wall_ns=$((w1 - w0))
awk -v t="$((t1 - t0))" -v hz="$hz" -v n="$((n1 - n0))" -v w="$wall_ns" -v s="$seconds" -v th="$(threads)" 'BEGIN {
    printf "idle CPU over %d s: %.4f %% of a core (run time of %d threads, schedstat); %d ticks of 1/%d s (stat)\n",
           s, 100 * n / w, th, t, hz }'
cat "$run/floor.txt"
# Each thread's share of it: run time at the end less run time at the start.
join -a 2 -e 0 -o 2.1,2.2,1.3,2.3,1.4,2.4 <(sort "$run/threads0") <(per_thread | sort) |
    awk -v s="$seconds" '{ printf "idle thread %s (%s): %.3f ms, %.1f wake-ups a minute\n",
                                   $2, $1, ($4 - $3) / 1e6, ($6 - $5) * 60 / s }'
grep -E '^(VmRSS|RssAnon|RssFile|RssShmem|VmHWM)' "/proc/$kiosk_pid/status" | sed 's/^/idle memory: /'
grep -E '^(Pss|Private_Clean|Private_Dirty|Shared_Clean)' "/proc/$kiosk_pid/smaps_rollup" |
    sed 's/^/idle memory: /'
# Resident kB per mapped file (and the anonymous rest), largest first.
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]") }
     /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) if (rss[n] > 0) printf "%7d kB %s\n", rss[n], n }' \
    "/proc/$kiosk_pid/smaps" | sort -rn | sed 's/^/idle resident: /'
echo "idle libraries mapped: $(awk '$6 ~ /\.so/ { print $6 }' "/proc/$kiosk_pid/maps" | sort -u | wc -l)"
if [ -n "${CUPTALLY_IDLE_STRACE:-}" ] && command -v strace >/dev/null; then
    # Which threads wake, and for what: a few seconds of system calls.
    timeout 5 strace -f -tt -p "$kiosk_pid" -o "$run/strace.log" 2>/dev/null || true
    awk '{ n[$1]++ } END { for (t in n) printf "idle wake-ups of thread %s in 5 s: %d system calls\n", t, n[t] }' \
        "$run/strace.log"
    cp "$run/strace.log" "${CUPTALLY_IDLE_STRACE}"
fi
stop_kiosk
