#!/usr/bin/env bash
# Installs the Debian package with apt into a clean Debian 12 container and
# runs the kiosk there as a service under systemd, as an operator would:
# lintian's verdict on the package, the packaged owner and mode of the
# configuration, a start without a warning, a sale made with the reader
# simulator and `cuptally --touch`, the kiosk back after it ended with
# status 0, every unit's exposure, the groups joined again before a start,
# the web page set up from the installed files alone and run by its unit,
# a database of the oldest schema upgraded with the installed scripts, the
# kiosk under LimitNPROC and LimitAS too low for its threads (a text and
# status 1, never a crash), and nothing left behind by `dpkg -r` and
# `dpkg --purge`.
#
# Run it by hand as root: it needs debootstrap and systemd-nspawn (installed
# here if missing), the Debian mirror, and a few minutes (the first time
# more, for the base system, which is kept in BUILD/base for the next run).
# The container has a network of its own (loopback only) while the kiosk
# runs, so its database and broker meet nothing on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mirror=${CUPTALLY_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=${CUPTALLY_INSTALL_TEST_DIR:-$top/build-install-test}

if [ "$(id -u)" -ne 0 ]; then
    echo "test-install: run it as root (debootstrap, systemd-nspawn)" >&2
    exit 1
fi
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v systemd-nspawn >/dev/null || need+=(systemd-container)
command -v readelf >/dev/null || need+=(binutils)
command -v lintian >/dev/null || need+=(lintian)
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" \
        </dev/null >/dev/null
fi

failures=0
ok() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

# --- The package ------------------------------------------------------------------
deb=$(packaging/build-deb.sh | tail -n 1)
echo "package: $deb"
unpacked=$work/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
stripped=true
for program in "$unpacked"/usr/bin/*; do
    readelf -S "$program" | grep -q '\.symtab' && stripped=false
done
check "the programs are stripped" $stripped
# Recommended only what the programs load or speak to when they need it:
# the DNS-SD client for a broker found on the network, Chart.js for the web
# page, pcscd for a PC/SC reader, and for SDL's KMS/DRM back end on a board
# EGL, OpenGL ES and Mesa's drivers.
check "recommends only what the programs use" \
    test "$(dpkg-deb -f "$deb" Recommends)" = \
    "libavahi-client3, libjs-chart.js, pcscd, libegl1, libgles2, libegl-mesa0, libgl1-mesa-dri, libgbm1"
lintian_says=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -E '^[EW]: ' || true)
check "lintian: no error or warning" test -z "$lintian_says"
[ -z "$lintian_says" ] || echo "$lintian_says"
for program in cuptally cuptally-admin cuptally-web cuptally-bus cuptally-reader-sim; do
    check "manual page of $program" test -s "$unpacked/usr/share/man/man1/$program.1.gz"
done
check "bound at start (BIND_NOW) and fortified" sh -c "readelf -d '$unpacked/usr/bin/cuptally' |
    grep -q 'FLAGS.*BIND_NOW' && readelf -s --wide '$unpacked/usr/bin/cuptally' | grep -q '__.*_chk'"
check "every database script of README installed" sh -c "cd '$unpacked/usr/share/cuptally/db' &&
    ls schema.sql setup-user.sql setup-web-user.sql upgrade-web.sql upgrade-admin.sql \
    upgrade-sale-key.sql upgrade-last-cup.sql upgrade-audit.sql >/dev/null"
check "/usr/share/doc/cuptally/copyright is there" test -s "$unpacked/usr/share/doc/cuptally/copyright"
check "the kiosk's unit names the installation's paths" \
    grep -q '^ExecStart=/usr/bin/cuptally$' "$unpacked/usr/lib/systemd/system/cuptally.service"
# Every unit the package ships: its program installed, its exposure low.
units=()
for unit in "$unpacked"/usr/lib/systemd/system/*.service; do
    name=$(basename "$unit")
    units+=("$name")
    program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
    check "$name starts $program, which the package installs" test -x "$unpacked$program"
    exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
        sed -n "s/^→ Overall exposure level for $name: \([0-9.]*\).*/\1/p")
    check "exposure of $name (offline): $exposure, under 5" \
        awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 5) }'
done
check "the package ships cuptally.service and cuptally-web.service" \
    test "${units[*]}" = "cuptally-web.service cuptally.service"

# --- A clean Debian 12 -------------------------------------------------------------------
base=$work/base
if [ ! -d "$base" ]; then
    echo "test-install: making the base system in $base (once)"
    rm -rf "$base.new"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,mariadb-server,mosquitto \
        bookworm "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log"; exit 1; }
    mv "$base.new" "$base"
fi
root=$work/root
rm -rf "$root"
cp -a "$base" "$root"
# The test's own files, left out of the search for leftovers.
mkdir -p "$root/var/lib/cuptally-test"
cp "$deb" "$root/var/lib/cuptally-test/cuptally.deb"
# The oldest schema of the history, for the upgrade from it.
cp tests/db/schemas/01-ledger.sql "$root/var/lib/cuptally-test/oldest-schema.sql"

nspawn=(systemd-nspawn --quiet --keep-unit --register=no -D "$root")
echo "test-install: apt-get install ./cuptally.deb"
"${nspawn[@]}" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq /var/lib/cuptally-test/cuptally.deb xvfb &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq udev' >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log"; exit 1; }

# --- Booted under systemd ----------------------------------------------------------------
"${nspawn[@]}" --boot --private-network --console=pipe >"$work/boot.log" 2>&1 </dev/null &
nspawn_pid=$!
sim_pid=
cleanup() {
    trap - EXIT
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    exec 3>&- 2>/dev/null || true
    kill "$nspawn_pid" 2>/dev/null && wait "$nspawn_pid" 2>/dev/null
    true
}
trap cleanup EXIT
# The container's systemd: the process of that name that descends from
# this nspawn.
descends() { # descends PID ANCESTOR
    local p=$1
    while [ "$p" -gt 1 ]; do
        [ "$p" = "$2" ] && return 0
        p=$(ps -o ppid= -p "$p" | tr -d ' ')
        [ -n "$p" ] || return 1
    done
    return 1
}
leader=
for _ in $(seq 300); do
    for p in $(pgrep -x systemd); do
        descends "$p" "$nspawn_pid" && leader=$p
    done
    [ -n "$leader" ] && break
    sleep 0.1
done
[ -n "$leader" ] || { echo "test-install: the container did not boot"; cat "$work/boot.log"; exit 1; }
inside() { nsenter -t "$leader" -a "$@"; }
wait_for() { # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    local limit=$1
    shift
    for _ in $(seq $((limit * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
inside systemctl is-system-running --wait >/dev/null || true

check "configuration root:cuptally 0640 as packaged" \
    test "$(inside stat -c '%U:%G %a' /etc/cuptally/config.txt)" = "root:cuptally 640"
check "user cuptally in dialout" sh -c "nsenter -t $leader -a id -nG cuptally | grep -qw dialout"
# udev, installed after the package, brought the groups input and render.
check "udev's groups came after the package" sh -c "nsenter -t $leader -a getent group render &&
    ! nsenter -t $leader -a id -nG cuptally | grep -qw render"
for name in "${units[@]}"; do
    check "$name verifies" test -z "$(inside systemd-analyze verify "$name" 2>&1)"
    exposure=$(inside systemd-analyze security "$name" 2>/dev/null |
        sed -n "s/^→ Overall exposure level for $name: \([0-9.]*\).*/\1/p")
    check "exposure of the loaded $name: $exposure, under 5" \
        awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 5) }'
    # The package enables none of them: the kiosk needs its password first,
    # the web page its account and a manager.
    check "$name not enabled by the package" sh -c "! nsenter -t $leader -a systemctl -q is-enabled $name"
done

# The database and the kiosk's account, as README says.
wait_for 60 inside mariadb-admin ping >/dev/null 2>&1
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
inside mariadb -e "CREATE DATABASE cuptally"
inside sh -c 'mariadb cuptally </usr/share/cuptally/db/schema.sql'
inside sh -c 'mariadb cuptally </usr/share/cuptally/db/demo.sql'
inside sh -c "{ printf \"SET @cuptally_password = '%s';\n\" $password;
             cat /usr/share/cuptally/db/setup-user.sql; } | mariadb cuptally"
# The password into the packaged file, keeping its owner and mode.
inside sh -c "sed 's/^# mysql-password CHANGE-ME\$/mysql-password $password/' \
    /etc/cuptally/config.txt >/var/lib/cuptally-test/config.txt &&
    cat /var/lib/cuptally-test/config.txt >/etc/cuptally/config.txt"
check "the password is set" inside grep -q "^mysql-password $password\$" /etc/cuptally/config.txt

# The reader simulator in the reader's place, on a pseudo-terminal the
# kiosk's user may open; the container has no display, so the kiosk draws
# into memory.
mkfifo "$root/var/lib/cuptally-test/sim-commands"
exec 3<>"$root/var/lib/cuptally-test/sim-commands"
inside sh -c 'echo $$ >/var/lib/cuptally-test/sim.pid
    exec cuptally-reader-sim --link /var/lib/cuptally-test/com1 \
    </var/lib/cuptally-test/sim-commands >/var/lib/cuptally-test/sim.log 2>&1' &
sim_pid=$!
wait_for 20 test -L "$root/var/lib/cuptally-test/com1"
inside sh -c 'chown cuptally "$(readlink /var/lib/cuptally-test/com1)" &&
    ln -sf /var/lib/cuptally-test/com1 /dev/cuptally-reader'
inside mkdir -p /etc/systemd/system/cuptally.service.d
inside sh -c 'cat >/etc/systemd/system/cuptally.service.d/test.conf' <<'CONF'
[Service]
Environment=CUPTALLY_HEADLESS=1
DeviceAllow=char-pts rw
CONF
inside systemctl daemon-reload

inside systemctl enable --now cuptally.service >/dev/null 2>&1
check "the kiosk is ready" wait_for 60 sh -c "[ \$(nsenter -t $leader -a journalctl -u \
    cuptally.service -o cat | grep -c '^status: Cuptally 1.0a2') -ge 1 ]"
# The unit joined them before the start: the kiosk runs in both.
main=$(inside systemctl show -p MainPID --value cuptally.service)
for group in input render; do
    gid=$(inside getent group $group | cut -d: -f3)
    check "the kiosk runs in the group $group" sh -c "nsenter -t $leader -a \
        grep '^Groups:' /proc/$main/status | grep -qw '$gid'"
done
warnings=$(inside journalctl _SYSTEMD_UNIT=cuptally.service _UID="$(inside id -u cuptally)" \
    -p warning -o cat --no-pager)
check "no warnings from the kiosk" test -z "$warnings"
[ -z "$warnings" ] || echo "$warnings"

sales() { inside mariadb -N cuptally -e "SELECT COUNT(*) FROM transaction WHERE sale IS NOT NULL"; }
before=$(sales)
echo "add 1001" >&3
check "jdoe greeted" wait_for 20 sh -c "nsenter -t $leader -a journalctl -u cuptally.service \
    -o cat | grep -q '^status: added: jdoe '"
check "cuptally --touch delivered" inside env CUPTALLY_ROOT=/usr/share/cuptally cuptally --touch
check "one sale recorded" wait_for 20 test "$(sales)" = $((before + 1))
echo "remove 1001" >&3

# Start ends the kiosk with status 0; SIGTERM takes the same way out.
first=$(inside systemctl show -p MainPID --value cuptally.service)
inside systemctl kill --signal=SIGTERM cuptally.service
check "the kiosk ended with status 0" wait_for 20 sh -c "nsenter -t $leader -a journalctl -u \
    cuptally.service -o cat | grep -q 'Deactivated successfully'"
check "and came back" wait_for 30 sh -c "[ \$(nsenter -t $leader -a journalctl -u \
    cuptally.service -o cat | grep -c '^status: Cuptally 1.0a2') -ge 2 ]"
check "as a new process" test "$(inside systemctl show -p MainPID --value cuptally.service)" != "$first"

# On an X server, with the drop-in README gives.
inside sh -c 'echo $$ >/var/lib/cuptally-test/xvfb.pid
    exec Xvfb :5 -screen 0 480x640x24 -nolisten tcp >/var/lib/cuptally-test/xvfb.log 2>&1' &
xvfb_pid=$!
wait_for 20 test -S "$root/tmp/.X11-unix/X5" || wait_for 20 inside test -S /tmp/.X11-unix/X5
inside sh -c 'cat >/etc/systemd/system/cuptally.service.d/test.conf' <<'CONF'
[Service]
DeviceAllow=char-pts rw
Environment=SDL_VIDEODRIVER=x11 DISPLAY=:5 CUPTALLY_FULLSCREEN=1
BindReadOnlyPaths=/tmp/.X11-unix
CONF
inside systemctl daemon-reload
since=$(date +%s)
inside systemctl restart cuptally.service
check "the kiosk is ready on X" wait_for 60 sh -c "[ \$(nsenter -t $leader -a journalctl -u \
    cuptally.service -o cat | grep -c '^status: Cuptally 1.0a2') -ge 3 ]"
warnings=$(inside journalctl _SYSTEMD_UNIT=cuptally.service _UID="$(inside id -u cuptally)" \
    -p warning -o cat --no-pager --since "@$since")
check "no warnings from the kiosk on X" test -z "$warnings"
[ -z "$warnings" ] || echo "$warnings"

echo "--- the kiosk's own lines in the journal, a few of each priority:"
kiosk_uid=$(inside id -u cuptally)
for p in 3 4 5 6 7; do
    inside journalctl _SYSTEMD_UNIT=cuptally.service _UID="$kiosk_uid" -p "$p..$p" -o cat \
        --no-pager | head -n 4 | sed "s/^/  <$p> /"
done
echo "---"
inside rm -r /etc/systemd/system/cuptally.service.d
inside systemctl daemon-reload

# --- Under process limits ----------------------------------------------------------------
# One process of its user: not one thread more. The service ends with a text
# and status 1, each time the unit starts it again.
inside mkdir -p /etc/systemd/system/cuptally.service.d
inside sh -c 'cat >/etc/systemd/system/cuptally.service.d/test.conf' <<'CONF'
[Service]
Environment=CUPTALLY_HEADLESS=1
DeviceAllow=char-pts rw
LimitNPROC=1
CONF
inside systemctl daemon-reload
since=$(date +%s)
inside systemctl restart cuptally.service
check "LimitNPROC=1: a text at error priority" wait_for 30 sh -c "nsenter -t $leader -a \
    journalctl -u cuptally.service -p err -o cat --since @$since | \
    grep -q '^status: Unable to create signal thread: 8$'"
check "LimitNPROC=1: status 1, not a signal" wait_for 20 sh -c "nsenter -t $leader -a journalctl \
    -u cuptally.service -o cat --since @$since | grep -q 'status=1/FAILURE'"
check "LimitNPROC=1: never a crash" sh -c "! nsenter -t $leader -a journalctl -u cuptally.service \
    -o cat --since @$since | grep -E 'status=[0-9]+/(SEGV|ABRT|BUS)|code=(killed|dumped)'"
inside systemctl stop cuptally.service
inside rm -r /etc/systemd/system/cuptally.service.d
inside systemctl daemon-reload

# Address space from too little to enough: every start that ends early says
# why in a text and ends with status 1; none dies of a signal. The kiosk
# runs as the unit runs it, for at most 8 seconds each.
refused=0
crashed=0
started=0
for as in 16M 20M 24M 28M 32M 36M 40M 44M 48M 56M 64M 96M 128M 256M 512M; do
    rc=0
    out=$(inside systemd-run --quiet --wait --pipe --collect -p User=cuptally -p Group=cuptally \
        -p LimitAS=$as -p RuntimeMaxSec=8 -p WorkingDirectory=/var/lib/cuptally \
        -E CUPTALLY_ROOT=/usr/share/cuptally -E CUPTALLY_HEADLESS=1 \
        -E CUPTALLY_STATE_DIR=/var/lib/cuptally /usr/bin/cuptally 2>&1 </dev/null) || rc=$?
    # The kiosk's last line: its status text, or the platform's own line
    # for a thread refused before the status line exists.
    last=$(printf '%s\n' "$out" | grep -E '^(status|window|display|sound): ' | tail -n 1 || true)
    if printf '%s\n' "$out" | grep -q '^status: Cuptally 1.0a2$'; then
        started=$((started + 1))
        echo "      LimitAS=$as: started"
    elif [ "$rc" -eq 1 ] && [ -n "$last" ]; then
        refused=$((refused + 1))
        echo "      LimitAS=$as: exit 1 after \"$last\""
    else
        crashed=$((crashed + 1))
        echo "      LimitAS=$as: exit $rc, last lines:"
        printf '%s\n' "$out" | tail -n 3 | sed 's/^/        /'
    fi
done
check "LimitAS: $refused starts refused with a text and status 1" test "$refused" -gt 0
check "LimitAS: $started starts with enough room" test "$started" -gt 0
check "LimitAS: no start ended otherwise" test "$crashed" -eq 0

# --- The web page from the installed files alone ------------------------------------
web_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
inside sh -c "{ printf \"SET @cuptally_web_password = '%s';\n\" $web_password;
             cat /usr/share/cuptally/db/setup-web-user.sql; } | mariadb cuptally"
# The board open to the office with its balances (the page's default shows
# only who is having coffee).
inside sh -c "printf 'web-mysql-user cuptally_web\nweb-mysql-password %s\nweb-port 8089\nweb-public board\n' \
    $web_password >>/etc/cuptally/config.txt"
printf '%s\n' "manager-password-$web_password" |
    inside cuptally-admin manager add alice >/dev/null
check "a manager for the web page" test "$(inside mariadb -N cuptally -e \
    "SELECT COUNT(*) FROM manager WHERE name = 'alice'")" = 1
# As README says: the package's unit, enabled and started.
since=$(date +%s)
inside systemctl enable --now cuptally-web.service >/dev/null 2>&1
web_log() {
    nsenter -t "$leader" -a journalctl -u cuptally-web.service -o cat --no-pager --since "@$since" "$@"
}
web_get() { # web_get PATH: the answer's status line and body
    inside bash -c "exec 5<>/dev/tcp/127.0.0.1/8089 && printf 'GET $1 HTTP/1.0\r\nHost: x\r\n\r\n' >&5 &&
        cat <&5"
}
check "the web page's unit listens" wait_for 20 sh -c "nsenter -t $leader -a journalctl \
    -u cuptally-web.service -o cat --no-pager --since @$since |
    grep -q 'listening on http://127.0.0.1:8089/'"
check "the web page runs as cuptally" test "$(inside systemctl show -p User --value cuptally-web)" = cuptally
board=$(web_get / 2>/dev/null || true)
check "the board answers 200 with the office's balances" sh -c "printf '%s' \"\$1\" |
    head -n 1 | grep -q ' 200 ' && printf '%s' \"\$1\" | grep -q 'John Doe'" - "$board"
login=$(web_get /login 2>/dev/null || true)
check "the managers' login page answers 200" sh -c "printf '%s' \"\$1\" | head -n 1 |
    grep -q ' 200 '" - "$login"
inside systemctl stop cuptally-web.service
check "no warning or error from the web page" test -z "$(web_log -p warning)"
[ -z "$(web_log -p warning)" ] || web_log -p warning

# --- A database of the oldest schema, upgraded by the installed scripts ------------
inside mariadb -e "CREATE DATABASE cuptally_oldest"
inside sh -c 'mariadb cuptally_oldest </var/lib/cuptally-test/oldest-schema.sql'
inside mariadb cuptally_oldest -e "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');
    INSERT INTO transaction (time, uid, payment, sale, source) VALUES
    (NOW(), 'jdoe', 10.00, NULL, 'admin'), (NOW(), 'jdoe', NULL, 0.50, 'Cuptally')"
upgrade_log=$(inside sh -c 'for f in /usr/share/cuptally/db/upgrade-*.sql; do
        mariadb cuptally_oldest <"$f" || { echo "stopped at $f"; exit 1; }
    done' 2>&1)
check "the upgrade loop of README finishes" test -z "$upgrade_log"
[ -z "$upgrade_log" ] || echo "$upgrade_log"
tables() { inside mariadb -N "$1" -e "SHOW TABLES" | sort | tr '\n' ' '; }
check "the oldest database has today's tables" test "$(tables cuptally_oldest)" = "$(tables cuptally)"
check "its balance kept from the ledger" test "$(inside mariadb -N cuptally_oldest -e \
    "SELECT CONCAT(paid, ' ', spent) FROM balance WHERE uid = 'jdoe'")" = "10.00 0.50"
inside mariadb -e "DROP DATABASE cuptally_oldest"

# --- Removal and purge -------------------------------------------------------------------
exec 3>&-
inside sh -c 'kill "$(cat /var/lib/cuptally-test/sim.pid)"' 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
inside dpkg -r cuptally >/dev/null
# The kiosk has stopped: its X server may go.
inside sh -c 'kill "$(cat /var/lib/cuptally-test/xvfb.pid)"' 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
check "dpkg -r: the service stopped" test "$(inside systemctl is-active cuptally.service)" != active
check "dpkg -r: the web page's service stopped" \
    test "$(inside systemctl is-active cuptally-web.service)" != active
check "dpkg -r: no process of the kiosk's user" sh -c "! nsenter -t $leader -a pgrep -u cuptally"
for name in "${units[@]}"; do
    check "dpkg -r: $name is not enabled" \
        test ! -e "$root/etc/systemd/system/multi-user.target.wants/$name"
done
check "dpkg -r: the programs are gone" test ! -e "$root/usr/bin/cuptally"
echo "      kept until purge: $(cd "$root" && ls -d etc/cuptally var/lib/cuptally 2>/dev/null |
    tr '\n' ' ')user $(inside getent passwd cuptally | cut -d: -f1)"
inside dpkg --purge cuptally >/dev/null
# The database is the office's, not the package's: the test drops its own.
inside mariadb -e "DROP DATABASE cuptally; DROP USER 'cuptally'@'%'; DROP USER 'cuptally_web'@'localhost'"
check "purge: no user cuptally" sh -c "! nsenter -t $leader -a getent passwd cuptally"
check "purge: no group cuptally" sh -c "! nsenter -t $leader -a getent group cuptally"
left=$(cd "$root" && find . -xdev -name '*cuptally*' -not -path './var/lib/cuptally-test*' | head)
check "purge: nothing named cuptally left${left:+: $left}" test -z "$left"

echo
if [ "$failures" -eq 0 ]; then
    echo "test-install: all checks passed"
else
    echo "test-install: $failures checks failed (logs in $work)"
    exit 1
fi
