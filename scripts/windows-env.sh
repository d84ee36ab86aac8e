# Shared by scripts/test-windows and scripts/package-windows (sourced, run from the repository
# root): the Qt for Windows, pugixml built for mingw, a wine prefix of the build's own.

# Sets QT_ARCHIVE: TARNELVEXA_QT_MINGW_ARCHIVE, else the shared toolchains beside the clone.
windows_find_qt_archive() {
    QT_ARCHIVE=${TARNELVEXA_QT_MINGW_ARCHIVE:-}
    if [ -z "$QT_ARCHIVE" ]; then
        for candidate in ../shared/toolchains/qt6.4.2-mingw64.tar.xz \
                         /work/shared/toolchains/qt6.4.2-mingw64.tar.xz; do
            if [ -f "$candidate" ]; then
                QT_ARCHIVE=$(cd "$(dirname "$candidate")" && pwd)/$(basename "$candidate")
                break
            fi
        done
    fi
    if [ ! -f "$QT_ARCHIVE" ]; then
        echo "No Qt for Windows archive (qt6.4.2-mingw64.tar.xz in ../shared/toolchains or" \
             "TARNELVEXA_QT_MINGW_ARCHIVE): the Windows build cannot be made here." >&2
        return 1
    fi
}

windows_apt_install() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

windows_install_deps() {
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # wine32 runs the 32-bit checks; it is an i386 package.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    windows_apt_install g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
        binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 qt6-base-dev-tools \
        wine wine64 wine32:i386 nsis python3 xz-utils dpkg-dev
}

# pugixml's source from Debian's archive (deb-src of the configured mirrors), built as a static
# library for mingw into $1.
windows_build_pugixml() {
    local prefix=$1 triplet=$2 toolchain=$3
    [ -f "$prefix/lib/cmake/pugixml/pugixml-config.cmake" ] && return 0
    local work
    work=$(mktemp -d)
    if ! (cd "$work" && apt-get source -qq --download-only pugixml >/dev/null 2>&1); then
        windows_enable_deb_src
        (cd "$work" && apt-get source -qq --download-only pugixml >/dev/null 2>&1)
    fi
    tar xzf "$work"/pugixml_*.orig.tar.gz -C "$work"
    cmake -S "$work"/pugixml-* -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/build" >/dev/null
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
    echo "pugixml for $triplet in $prefix"
}

# Adds deb-src entries for the machine's Debian mirrors, next to its deb entries.
windows_enable_deb_src() {
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    local list=/etc/apt/sources.list.d/tarnelvexa-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $sudo tee "$list" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            $sudo tee /etc/apt/sources.list.d/tarnelvexa-deb-src.list >/dev/null
    fi
    $sudo apt-get update -qq >/dev/null
}

# The project's version as the installer's name carries it: x.y.z.
windows_version() {
    sed -n 's/^project([^)]*VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt
}

# A Linux path as wine's Z: drive shows it.
windows_path() {
    local p=${1//\//\\}
    echo "Z:$p"
}

# Unpacks Qt (again only when the archive changed), builds pugixml, and sets up wine in $1.
# Sets QT_DIR, PUGIXML_DIR, MINGW_RUNTIME_DIRS and the WINE* variables.
windows_prepare() {
    local build=$1
    mkdir -p "$build"
    QT_DIR=$build/qt6-mingw64
    local stamp
    stamp=$(stat -c '%s %Y' "$QT_ARCHIVE")
    if [ "$(cat "$build/qt6-mingw64.stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$QT_DIR"
        tar xJf "$QT_ARCHIVE" -C "$build"
        echo "$stamp" > "$build/qt6-mingw64.stamp"
    fi
    PUGIXML_DIR=$build/pugixml-mingw64
    windows_build_pugixml "$PUGIXML_DIR" x86_64-w64-mingw32 \
        "$(pwd)/cmake/toolchains/mingw-w64-x86_64.cmake"

    local stdcxx winpthread
    stdcxx=$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)
    winpthread=$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)
    MINGW_RUNTIME_DIRS=("$(dirname "$stdcxx")" "$(cd "$(dirname "$winpthread")" && pwd)")

    export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Qt's DLLs and the mingw runtime are found through the path, so test programs copied into
    # folders of their own start as they would in a program folder.
    export WINEPATH="$(windows_path "$QT_DIR/bin");$(windows_path "${MINGW_RUNTIME_DIRS[0]}");$(windows_path "${MINGW_RUNTIME_DIRS[1]}")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        env -u WINEPATH wineboot -i >/dev/null 2>&1
        # Wine passes no QT_ variable to Windows programs; Qt reads this one from the
        # environment the prefix gives every program, so windows opened by programs the tests
        # start go to the offscreen platform too.
        wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null
        wineserver -w
    fi
}
