#!/usr/bin/env bash
# The Windows installer under wine: a silent install with the simulator into a folder whose path
# holds Chinese characters, the installed service serving a card through the installed pmsclient
# with nothing but its own folder (no build folders on the path), the uninstaller keeping the site's files, and a vendor's LockSDK.dll never replaced.
# usage: test-installer.sh SETUP.exe   (WINEPREFIX etc. as set by scripts/windows-env.sh)
set -euo pipefail
setup=$1
drive_c=$WINEPREFIX/drive_c
site=$drive_c/门锁接口
vendor_site=$drive_c/vendor-site
rm -rf "$site" "$vendor_site"
service=""
trap '[ -n "$service" ] && kill -9 "$service" 2>/dev/null; true' EXIT
# The installed programs find what they need in their own folder only.
export WINEPATH=""

fail() { echo "installer test: $*" >&2; exit 1; }

wine "$setup" /S /SIMULATOR '/D=C:\门锁接口'
for f in tarnelvexa.exe tarnelvexa-service.exe pmsclient.exe tarnelvexa-db.exe LockSDK.dll \
         Option.ini.sample schema.sql uninstall.exe Qt6Core.dll Qt6Sql.dll libstdc++-6.dll \
         platforms/qwindows.dll platforms/qoffscreen.dll sqldrivers/qsqlite.dll \
         sqldrivers/qsqlodbc.dll; do
    [ -e "$site/$f" ] || fail "missing after install: $f"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TarnelVexa"
[ -e "$menu/TarnelVexa Interface.lnk" ] || fail "no Start-menu shortcut"
echo "installed silently into C:\\门锁接口 with the simulator and the Start-menu shortcuts"

# A port nothing answers on.
while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
sed -e "s/^DoorlockPortNo=.*/DoorlockPortNo=$port/" -e 's/^SaveDoorlockRecord=.*/SaveDoorlockRecord=1/' \
    "$site/Option.ini.sample" > "$site/Option.ini"
wine 'C:\门锁接口\tarnelvexa-db.exe' init 'C:\门锁接口\Client.mdb' >/dev/null

out=$(mktemp)
wine 'C:\门锁接口\tarnelvexa-service.exe' > "$out" 2>&1 &
service=$!
for _ in $(seq 100); do grep -q '已经启动' "$out" && break; sleep 0.2; done
grep -q '已经启动' "$out" || { cat "$out"; fail "the installed service did not start"; }
sleep 0.5
answer=$(wine 'C:\门锁接口\pmsclient.exe' --port "$port" issue --room 301 --building A --floor 3 \
    --guest Installed | tr -d '\r')
echo "$answer" | grep -q '<ResultCode>200</ResultCode>' || { echo "$answer"; fail "no card issued"; }
echo "the installed service issued a card: $(echo "$answer" | grep -o '<CardNo>[0-9]*</CardNo>')"

# A clean stop (close message, Ctrl+Break) is checked by tst_service; here the process just ends.
kill -9 "$service"
wait "$service" 2>/dev/null || true
service=""
wineserver -w
wine 'C:\门锁接口\tarnelvexa-db.exe' journal 'C:\门锁接口\Client.mdb' | grep -q ',A3301,1,.*,Installed,' ||
    fail "no journal row"
ls "$site"/*.LOG >/dev/null 2>&1 || fail "no daily log beside the program"

# The uninstaller runs in place (_?=) so that this waits for it.
wine 'C:\门锁接口\uninstall.exe' /S '_?=C:\门锁接口'
rm -f "$site/uninstall.exe" # what an in-place uninstaller cannot remove itself
for f in Option.ini Client.mdb; do
    [ -e "$site/$f" ] || fail "uninstall removed $f"
done
ls "$site"/*.LOG >/dev/null 2>&1 || fail "uninstall removed the log"
for f in tarnelvexa.exe Qt6Core.dll platforms LockSDK.dll; do
    [ ! -e "$site/$f" ] || fail "left after uninstall: $f"
done
[ ! -e "$menu" ] || fail "Start-menu folder left after uninstall"
echo "uninstalled: Option.ini, Client.mdb and the log kept, the program and the simulator gone"

# A site's vendor library stays, even when the simulator is chosen.
mkdir -p "$vendor_site"
echo "vendor library" > "$vendor_site/LockSDK.dll"
wine "$setup" /S /SIMULATOR '/D=C:\vendor-site'
[ "$(cat "$vendor_site/LockSDK.dll")" = "vendor library" ] || fail "the vendor's LockSDK.dll was replaced"
wine 'C:\vendor-site\uninstall.exe' /S '_?=C:\vendor-site'
[ "$(cat "$vendor_site/LockSDK.dll")" = "vendor library" ] || fail "uninstall removed the vendor's LockSDK.dll"
echo "a vendor's LockSDK.dll is kept by install and uninstall"
echo "installer test passed"
