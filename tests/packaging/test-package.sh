#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it into a clean folder as dpkg would lay
# it out, and issues a card through the packaged service and pmsclient.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'kill "$service" 2>/dev/null || true; rm -rf "$work"' EXIT
service=""

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
grep -q '^Depends:.*libqt6sql6-sqlite' "$work/control/control"
dir="$work/root/opt/tarnelvexa"
for f in tarnelvexa tarnelvexa-service tarnelvexa-db pmsclient LockSDK.dll Option.ini.sample schema.sql; do
    [ -e "$dir/$f" ] || { echo "missing in the package: $f"; exit 1; }
done

# A port nothing answers on.
while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
sed -e "s/^DoorlockPortNo=.*/DoorlockPortNo=$port/" -e 's/^SaveDoorlockRecord=.*/SaveDoorlockRecord=1/' \
    "$dir/Option.ini.sample" > "$dir/Option.ini"
"$dir/tarnelvexa-db" init "$dir/Client.mdb" >/dev/null
# A runtime and a temporary folder of its own: the single-instance guard of an interface that
# this user already runs is none of this test's business.
mkdir -m 0700 "$work/run" "$work/tmp"
XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" "$dir/tarnelvexa-service" > "$work/service.out" 2>&1 &
service=$!
for _ in $(seq 50); do grep -q '已经启动' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
sleep 0.2
"$dir/pmsclient" --port "$port" issue --room 301 --building A --floor 3 --guest Packaged | grep -q '<ResultCode>200</ResultCode>'
kill -TERM "$service"
wait "$service"
service=""
"$dir/tarnelvexa-db" journal "$dir/Client.mdb" | grep -q ',A3301,1,.*,Packaged,'
echo "package installs and serves: $(basename "$deb")"
