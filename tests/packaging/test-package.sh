#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it into a clean folder as dpkg would lay
# it out, checks who owns what, and issues a card through the packaged service and pmsclient.
#
# As root, the package's postinst runs on the unpacked folder inside a private mount namespace
# whose /etc is a copy, so the service account it creates exists only there; the service then
# runs as that account, as the systemd unit runs it. Elsewhere only the package's own owners
# and modes are checked and the service runs as the current user.
set -euo pipefail

fail()
{
    echo "$*" >&2
    exit 1
}

# Owner, group and mode of a file, as stat prints them, against what is expected.
expect()
{
    local actual
    actual=$(stat -c '%U:%G %a' "$1")
    [ "$actual" = "$2" ] || fail "$1: $actual, expected $2"
}

# A port nothing answers on.
free_port()
{
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
    done
    echo "$port"
}

# Option.ini for the test: its own port and the journal on, the file's owner and mode kept.
configure()
{
    local ini="$1/Option.ini"
    sed -e "s/^DoorlockPortNo=.*/DoorlockPortNo=$2/" -e 's/^SaveDoorlockRecord=.*/SaveDoorlockRecord=1/' \
        "$1/Option.ini.sample" > "$ini.new"
    cat "$ini.new" > "$ini"
    rm "$ini.new"
}

# Starts the service (with the command before it, if any), issues a card through pmsclient,
# stops the service and finds the card in the journal.
issue_card()
{
    local dir="$1" port="$2"
    shift 2
    # A runtime and a temporary folder of the test's own: the single-instance guard of an
    # interface that this user already runs is none of this test's business.
    XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" "$@" "$dir/tarnelvexa-service" > "$work/service.out" 2>&1 &
    service=$!
    for _ in $(seq 50); do grep -q '已经启动' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
    sleep 0.2
    "$dir/pmsclient" --port "$port" issue --room 301 --building A --floor 3 --guest Packaged |
        grep -q '<ResultCode>200</ResultCode>' || fail "no card issued: $(cat "$work/service.out")"
    kill -TERM "$service"
    wait "$service"
    service=""
    "$dir/tarnelvexa-db" journal "$dir/Client.mdb" | grep -q ',A3301,1,.*,Packaged,'
}

# The package installed as postinst leaves it, with the service running as its account.
installed()
{
    work="$1"
    service=""
    trap 'kill "$service" 2>/dev/null || true' EXIT
    local dir="$work/root/opt/tarnelvexa"
    cp -a /etc "$work/etc"
    mount --bind "$work/etc" /etc
    mkdir -p "$work/root/usr/bin"
    DPKG_ROOT="$work/root" sh "$work/control/postinst" configure
    getent passwd tarnelvexa >/dev/null || fail "postinst made no service account"

    expect "$dir" "root:tarnelvexa 1775"
    expect "$dir/Option.ini" "root:tarnelvexa 640"
    for f in tarnelvexa tarnelvexa-service tarnelvexa-db pmsclient; do
        expect "$dir/$f" "root:root 755"
    done
    expect "$dir/LockSDK.dll" "root:root 644"
    [ "$(stat -c %U:%G "$dir/Client.mdb")" = "tarnelvexa:tarnelvexa" ] || fail "Client.mdb not the service's"

    local as_service=(setpriv --reuid=tarnelvexa --regid=tarnelvexa --init-groups --)
    local library
    library=$(sha256sum < "$dir/LockSDK.dll")
    "${as_service[@]}" cat "$dir/Option.ini" > /dev/null || fail "the service cannot read Option.ini"
    "${as_service[@]}" sh -c "echo x > '$dir/own.tmp'" || fail "the service cannot create files"
    ! "${as_service[@]}" sh -c "echo x > '$dir/LockSDK.dll'" 2>/dev/null || fail "LockSDK.dll writable"
    ! "${as_service[@]}" mv -f "$dir/own.tmp" "$dir/LockSDK.dll" 2>/dev/null || fail "LockSDK.dll replaceable"
    ! "${as_service[@]}" rm -f "$dir/LockSDK.dll" 2>/dev/null || fail "LockSDK.dll removable"
    ! "${as_service[@]}" mv -f "$dir/own.tmp" "$dir/tarnelvexa-service" 2>/dev/null || fail "executable replaceable"
    ! "${as_service[@]}" sh -c "echo x >> '$dir/Option.ini'" 2>/dev/null || fail "Option.ini writable"
    "${as_service[@]}" rm "$dir/own.tmp" || fail "the service cannot remove its own files"
    [ "$(sha256sum < "$dir/LockSDK.dll")" = "$library" ] || fail "LockSDK.dll changed"

    local port
    port=$(free_port)
    configure "$dir" "$port"
    expect "$dir/Option.ini" "root:tarnelvexa 640"
    mkdir -m 700 "$work/run"
    chown tarnelvexa:tarnelvexa "$work/run"
    issue_card "$dir" "$port" "${as_service[@]}"
    # What the service wrote is its own; what root installed stays root's.
    for f in "$dir"/*.LOG "$dir/LockSDK-sim.ini"; do
        [ "$(stat -c %U "$f")" = "tarnelvexa" ] || fail "$f: not written by the service account"
    done
    expect "$dir/Option.ini" "root:tarnelvexa 640"
    expect "$dir/LockSDK.dll" "root:root 644"
    echo "installed: owners and modes as intended, the service account issues cards"
}

if [ "${1:-}" = "--installed" ]; then
    installed "$2"
    exit 0
fi

build="$1"
work=$(mktemp -d)
chmod 755 "$work" # the service account runs the programs from inside it
trap 'kill "$service" 2>/dev/null || true; rm -rf "$work"' EXIT
service=""

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
grep -q '^Depends:.*libqt6sql6-sqlite' "$work/control/control"
dir="$work/root/opt/tarnelvexa"
for f in tarnelvexa tarnelvexa-service tarnelvexa-db pmsclient LockSDK.dll Option.ini.sample schema.sql; do
    [ -e "$dir/$f" ] || fail "missing in the package: $f"
done

# Everything in the package is root's, and nothing in it can be written by group or others.
dpkg-deb --contents "$deb" |
    awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' > "$work/loose"
[ ! -s "$work/loose" ] || fail "package entries not root's or writable by others: $(cat "$work/loose")"
unit=$(find "$work/root" -name tarnelvexa.service)
for line in User=tarnelvexa RuntimeDirectory=tarnelvexa Environment=XDG_RUNTIME_DIR=/run/tarnelvexa \
    LimitNOFILE=4096; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
    unshare -m --propagation private bash "$0" --installed "$work"
else
    echo "not root or no mount namespace: owners after installation not checked"
    port=$(free_port)
    configure "$dir" "$port"
    "$dir/tarnelvexa-db" init "$dir/Client.mdb" >/dev/null
    mkdir -m 700 "$work/run"
    issue_card "$dir" "$port"
fi
echo "package installs and serves: $(basename "$deb")"
