#!/usr/bin/env bash
# Sets up and runs the kiosk with everything around it on this machine: a
# private MariaDB with the schema and demo accounts, a private mosquitto
# broker, the reader simulator (the serial reader, a card on a private
# pcscd's virtual reader, or a keyboard reader), the office's web page with
# a manager whose password is made afresh, and the kiosk in a window
# (headless when there is no display). Everything listens on loopback only,
# lives under ./run, and stops on Ctrl-C. Settings (README, "The demo"):
#   CUPTALLY_DEMO_DB_PORT (33061), CUPTALLY_DEMO_BUS_PORT (18830),
#   CUPTALLY_DEMO_WEB_PORT (8088), CUPTALLY_DEMO_DIR (./run),
#   CUPTALLY_DEMO_BUILD (./build-demo), CUPTALLY_DEMO_READER (s6000, pcsc
#   or hid), CUPTALLY_DEMO_VPCD_PORT (35983, with pcsc),
#   CUPTALLY_HEADLESS (set: headless even with a display).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
absolute() { case $1 in /*) echo "$1" ;; *) echo "$top/$1" ;; esac; }
build=$(absolute "${CUPTALLY_DEMO_BUILD:-build-demo}")
run=$(absolute "${CUPTALLY_DEMO_DIR:-run}")
db_port=${CUPTALLY_DEMO_DB_PORT:-33061}
bus_port=${CUPTALLY_DEMO_BUS_PORT:-18830}
web_port=${CUPTALLY_DEMO_WEB_PORT:-8088}
reader=${CUPTALLY_DEMO_READER:-s6000}
vpcd_port=${CUPTALLY_DEMO_VPCD_PORT:-35983}
case $reader in
s6000 | pcsc | hid) ;;
*)
    echo "demo: CUPTALLY_DEMO_READER=$reader is not s6000, pcsc or hid" >&2
    exit 2
    ;;
esac

# A port in use is named before anything is installed, built or started.
port_taken() {
    if command -v ss >/dev/null; then
        [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
    else
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
    fi
}
entries=("database:$db_port:CUPTALLY_DEMO_DB_PORT" "event bus:$bus_port:CUPTALLY_DEMO_BUS_PORT"
    "web page:$web_port:CUPTALLY_DEMO_WEB_PORT")
# The virtual reader takes its card on the port and has a second slot above it.
if [ "$reader" = pcsc ]; then
    entries+=("virtual reader:$vpcd_port:CUPTALLY_DEMO_VPCD_PORT"
        "virtual reader:$((vpcd_port + 1)):CUPTALLY_DEMO_VPCD_PORT")
fi
for entry in "${entries[@]}"; do
    IFS=: read -r what port variable <<<"$entry"
    if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
        echo "demo: $variable=$port is not a port number" >&2
        exit 2
    fi
    if port_taken "$port"; then
        echo "demo: port $port for the $what is taken on this machine;" \
            "choose another with $variable=PORT" >&2
        exit 1
    fi
done
if [ "$db_port" = "$bus_port" ] || [ "$web_port" = "$db_port" ] || [ "$web_port" = "$bus_port" ]; then
    echo "demo: the database, the event bus and the web page need ports of their own" >&2
    exit 2
fi

scripts/deps.sh
# The build's lines go to a log of their own, so that the banner below is the
# first thing to read; a failed build shows its end.
mkdir -p "$build"
echo "demo: building the programs in $build (its log: $build/demo-build.log)"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUPTALLY_TESTS=OFF \
    -DCUPTALLY_BENCH=OFF && cmake --build "$build"; } >"$build/demo-build.log" 2>&1; then
    tail -n 30 "$build/demo-build.log" >&2
    echo "demo: the build failed (the whole log: $build/demo-build.log)" >&2
    exit 1
fi
# The programs of the build find its message catalogues (language in the
# configuration) there, not in an installation.
export CUPTALLY_LOCALEDIR="$(cd "$build" && pwd)/locale"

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

# A server that did not come up ends the demo with its own words.
give_up() { # give_up WHAT LOG
    echo "demo: $1 did not start; the end of $2:" >&2
    tail -n 15 "$2" >&2
    exit 1
}

user=$(id -un)
sbin=/usr/sbin:/usr/local/sbin:$PATH

# --- Accounts database -------------------------------------------------------
echo "demo: starting MariaDB on 127.0.0.1:$db_port"
PATH=$sbin mariadb-install-db --no-defaults --user="$user" --datadir="$run/mariadb" \
    --auth-root-authentication-method=normal --skip-test-db >"$run/mariadb-install.log" 2>&1 ||
    give_up "mariadb-install-db" "$run/mariadb-install.log"
PATH=$sbin mariadbd --no-defaults --user="$user" --datadir="$run/mariadb" \
    --socket="$run/mariadb.sock" --port="$db_port" --bind-address=127.0.0.1 \
    --skip-log-bin --skip-name-resolve >"$run/mariadb.log" 2>&1 &
pids+=($!)
up=false
for _ in $(seq 300); do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    if mariadb-admin --no-defaults -S "$run/mariadb.sock" -u root ping >/dev/null 2>&1; then
        up=true
        break
    fi
    sleep 0.1
done
$up || give_up "MariaDB" "$run/mariadb.log"
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
sql() { mariadb --no-defaults -S "$run/mariadb.sock" -u root "$@"; }
sql -e "CREATE DATABASE cuptally"
sql cuptally <db/schema.sql
sql cuptally <db/demo.sql
{ printf "SET @cuptally_password = '%s'; SET @cuptally_host = '127.0.0.1';\n" "$password"
  cat db/setup-user.sql; } | sql cuptally
# The web page's own account, and a manager for its login: passwords made
# here and now, never fixed ones.
web_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
{ printf "SET @cuptally_web_password = '%s'; SET @cuptally_web_host = '127.0.0.1';\n" "$web_password"
  cat db/setup-web-user.sql; } | sql cuptally
manager_password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$manager_password" |
    "$build/tools/admin/cuptally-admin" --socket "$run/mariadb.sock" --user root \
        --database cuptally manager add manager >/dev/null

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
up=false
for _ in $(seq 100); do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    if port_taken "$bus_port"; then
        up=true
        break
    fi
    sleep 0.1
done
$up || give_up "mosquitto" "$run/mosquitto.log"

# --- Tag reader ------------------------------------------------------------------
mkfifo "$run/reader-commands"
exec 3<>"$run/reader-commands"
sim="$build/tools/reader-sim/cuptally-reader-sim"
reader_config=""
kiosk_env=()
case $reader in
s6000)
    "$sim" --link "$root/dev/com1" <&3 >"$run/reader.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$root/dev/com1" ] && break; sleep 0.05; done
    ;;
pcsc)
    # A pcscd of the demo's own with only the virtual reader, in a private
    # mount namespace: its socket directory is fixed (/run/pcscd), so the
    # demo's is mounted there, and the USB drivers' folder is emptied, so
    # that no reader of this machine is taken from its own pcscd.
    echo "demo: starting pcscd with a virtual reader on port $vpcd_port"
    pcsc=$run/pcscd
    mkdir -p "$pcsc/run" "$pcsc/conf"
    cp "$(readlink -f /usr/lib/pcsc/drivers/serial/libifdvpcd.so)" "$pcsc/libifdvpcd.so"
    cat >"$pcsc/conf/vpcd" <<CONF
FRIENDLYNAME "Cuptally Virtual Reader"
DEVICENAME /dev/null:$vpcd_port
LIBPATH $pcsc/libifdvpcd.so
CHANNELID $vpcd_port
CONF
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
    "${namespace[@]}" /bin/sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/pcscd &&
        mount --bind "$0/run" /run/pcscd && mount -t tmpfs tmpfs /usr/lib/pcsc/drivers &&
        exec /usr/sbin/pcscd --foreground --info --config "$0/conf"' "$pcsc" \
        >"$run/pcscd.log" 2>&1 &
    pids+=($!)
    up=false
    for _ in $(seq 100); do
        kill -0 "${pids[-1]}" 2>/dev/null || break
        if grep -q "daemon ready" "$run/pcscd.log" 2>/dev/null; then
            up=true
            break
        fi
        sleep 0.1
    done
    $up || give_up "pcscd (it needs root or user namespaces)" "$run/pcscd.log"
    kiosk_env=("PCSCLITE_CSOCK_NAME=$pcsc/run/pcscd.comm")
    "$sim" --pcsc --vpcd-port "$vpcd_port" <&3 >"$run/reader.log" 2>&1 &
    pids+=($!)
    reader_config="reader pcsc"
    ;;
hid)
    "$sim" --hid --link "$root/dev/hid" <&3 >"$run/reader.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -S "$root/dev/hid" ] && break; sleep 0.05; done
    reader_config="reader hid:$root/dev/hid"
    ;;
esac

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
$reader_config
web-port $web_port
web-public board
kiosk-name demo
web-mysql-user cuptally_web
web-mysql-password $web_password
CONF
chmod 600 "$root/My Documents/Cuptally/config.txt"

# --- The office's web page ---------------------------------------------------------
echo "demo: starting the web page on 127.0.0.1:$web_port"
"$build/tools/web/cuptally-web" --config "$root/My Documents/Cuptally/config.txt" \
    >"$run/web.log" 2>&1 &
pids+=($!)
up=false
for _ in $(seq 300); do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    if port_taken "$web_port"; then
        up=true
        break
    fi
    sleep 0.1
done
$up || give_up "the web page" "$run/web.log"

headless=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${CUPTALLY_HEADLESS:-}" ]; then
    headless=(--headless)
    echo "demo: no display found, so the kiosk runs headless: touch it with the command below"
fi
# Without a sound card SDL's ALSA back end fills the terminal with errors;
# the kiosk is silent there anyway.
if [ -z "${SDL_AUDIODRIVER:-}" ] && ! ls /dev/snd/pcm* >/dev/null 2>&1 &&
    [ -z "${PULSE_SERVER:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] &&
    [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
    export SDL_AUDIODRIVER=dummy
    echo "demo: no sound card found, so the kiosk runs silently"
fi
bus="$build/tools/bus/cuptally-bus --url mqtt://127.0.0.1:$bus_port/cuptally/coffee"
admin="$build/tools/admin/cuptally-admin --socket $run/mariadb.sock --user root"
touch_command="CUPTALLY_ROOT='$root' $build/src/shell/cuptally --touch"
window_touch=""
[ ${#headless[@]} -eq 0 ] && window_touch=", or click the kiosk's window"
case $reader in
s6000)
    reader_text="  put a tag on the reader:    echo \"add 1001\" > $run/reader-commands
  take it away:               echo \"remove 1001\" > $run/reader-commands" ;;
pcsc)
    reader_text="  put a card on the reader:   echo \"add 1001\" > $run/reader-commands
  take it off:                echo \"remove\" > $run/reader-commands
                              (a PC/SC reader through the demo's pcscd; its log is $run/pcscd.log)" ;;
hid)
    reader_text="  read a tag:                 echo \"add 1001\" > $run/reader-commands
                              (a keyboard reader: the tag counts as present for 10 seconds,
                              or until its sale; nothing to take away)" ;;
esac
cat <<TEXT

Cuptally demo. Demo tags: 1001 John Doe (credit), 1002 Alice Smith (debit),
1003 Bob Newman (no cups yet), 1004 names unknown, 1005 long names,
9999 not registered.

$reader_text
  touch the screen:           $touch_command
                              (a cup for the person at the reader$window_touch)
  announce a drinker:         $bus announce asmith --minutes 10
  withdraw the announcement:  $bus withdraw asmith
  listen to the bus:          $bus listen
  screenshot:                 kill -USR1 \$(cat $run/kiosk.pid)   (writes $run/cuptally-screen.png)
  quit:                       Ctrl-C here (or Escape in the window)

  the books (cuptally-admin):
    who owes what:            $admin users
    a drinker's ledger:       $admin history jdoe
    a payment:                $admin pay jdoe 5.00 cash
    take back the last cup:   $admin undo jdoe
    this month's report:      $admin report
    give tag 9999 to Bob:     $admin add-tag 9999 bnew

  the office's web page:      http://127.0.0.1:$web_port/
  manager's login:            manager / $manager_password
                              (made for this demo; the page's log is $run/web.log)

Every status text also appears below as "status: ...". A tag nobody owns shows
"status: unrecognized tag: N" there: N is the number to register, even when
the screen has already moved on to the next text.

TEXT
cd "$run"
env "${kiosk_env[@]}" CUPTALLY_ROOT="$root" CUPTALLY_SCREENSHOT="$run/cuptally-screen.png" \
    "$build/src/shell/cuptally" "${headless[@]}" &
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
