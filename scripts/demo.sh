#!/usr/bin/env bash
# Sets up and runs the kiosk with everything around it on this machine: a
# private MariaDB with the schema and demo accounts, a private mosquitto
# broker, the reader simulator, and the kiosk in a window (headless when
# there is no display). Everything listens on loopback only, lives under
# ./run, and stops on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scripts/deps.sh
build=${CUPTALLY_DEMO_BUILD:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUPTALLY_TESTS=OFF \
    -DCUPTALLY_BENCH=OFF >/dev/null
cmake --build "$build"

run=${CUPTALLY_DEMO_DIR:-$top/run}
db_port=${CUPTALLY_DEMO_DB_PORT:-33061}
bus_port=${CUPTALLY_DEMO_BUS_PORT:-18830}
rm -rf "$run"
mkdir -p "$run"
root=$run/root
cp -r assets "$root"
mkdir -p "$root/dev"

pids=()
cleanup() {
    trap - INT TERM EXIT
    echo
    echo "demo: stopping"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap "exit 130" INT TERM

user=$(id -un)
sbin=/usr/sbin:/usr/local/sbin:$PATH

# --- Accounts database -------------------------------------------------------
echo "demo: starting MariaDB on 127.0.0.1:$db_port"
PATH=$sbin mariadb-install-db --no-defaults --user="$user" --datadir="$run/mariadb" \
    --auth-root-authentication-method=normal --skip-test-db >"$run/mariadb-install.log" 2>&1
PATH=$sbin mariadbd --no-defaults --user="$user" --datadir="$run/mariadb" \
    --socket="$run/mariadb.sock" --port="$db_port" --bind-address=127.0.0.1 \
    --skip-log-bin --skip-name-resolve >"$run/mariadb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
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

# --- Event bus -----------------------------------------------------------------
echo "demo: starting mosquitto on 127.0.0.1:$bus_port"
cat >"$run/mosquitto.conf" <<CONF
listener $bus_port 127.0.0.1
allow_anonymous true
persistence false
CONF
[ "$(id -u)" -eq 0 ] && echo "user root" >>"$run/mosquitto.conf"
mosquitto -c "$run/mosquitto.conf" >"$run/mosquitto.log" 2>&1 &
pids+=($!)

# --- Tag reader ------------------------------------------------------------------
mkfifo "$run/reader-commands"
exec 3<>"$run/reader-commands"
"$build/tools/reader-sim/cuptally-reader-sim" --link "$root/dev/com1" <&3 >"$run/reader.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$root/dev/com1" ] && break; sleep 0.05; done

# --- The kiosk's configuration -----------------------------------------------------
cat >"$root/My Documents/Cuptally/config.txt" <<CONF
# Written by scripts/demo.sh for the private servers under $run.
mysql-host 127.0.0.1
mysql-port $db_port
mysql-user cuptally
mysql-password $password
mysql-database cuptally
elvin-url mqtt://127.0.0.1:$bus_port/cuptally/coffee
price 0.50
verbosity 3
CONF
chmod 600 "$root/My Documents/Cuptally/config.txt"

headless=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${CUPTALLY_HEADLESS:-}" ]; then
    headless=(--headless)
    echo "demo: no display found, so the kiosk runs headless (screenshots with SIGUSR1)"
fi
bus="$build/tools/bus/cuptally-bus --url mqtt://127.0.0.1:$bus_port/cuptally/coffee"
cat <<TEXT

Cuptally demo. Demo tags: 1001 John Doe (credit), 1002 Alice Smith (debit),
1003 Bob Newman (no cups yet), 1004 names unknown, 9999 not registered.

  put a tag on the reader:    echo "add 1001" > $run/reader-commands
  take it away:               echo "remove 1001" > $run/reader-commands
  touch the screen:           click the kiosk's window (lifting the button records the cup)
  announce a drinker:         $bus announce asmith --minutes 10
  withdraw the announcement:  $bus withdraw asmith
  listen to the bus:          $bus listen
  screenshot:                 kill -USR1 \$(cat $run/kiosk.pid)   (writes $run/cuptally-screen.png)
  quit:                       Escape in the window, or Ctrl-C here

TEXT
cd "$run"
CUPTALLY_ROOT=$root CUPTALLY_SCREENSHOT=$run/cuptally-screen.png \
    "$top/$build/src/shell/cuptally" "${headless[@]}" &
kiosk=$!
echo "$kiosk" >"$run/kiosk.pid"
# Ctrl-C stops the kiosk through its own shutdown first; the servers follow
# once it has ended.
trap 'kill -TERM "$kiosk" 2>/dev/null || true' INT TERM
while :; do
    status=0
    wait "$kiosk" || status=$?
    kill -0 "$kiosk" 2>/dev/null || break
done
echo "demo: the kiosk ended with exit status $status"
