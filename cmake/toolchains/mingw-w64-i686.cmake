# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (posix thread model): the width
# of most vendors' LockSDK.dll. Same use as mingw-w64-x86_64.cmake.
set(TARNELVEXA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
