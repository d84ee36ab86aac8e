# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Where the Windows libraries (Qt, pugixml) are: -DCMAKE_PREFIX_PATH=DIR;... on the cmake
# command line; every such folder is searched as a root of Windows files.
set(TARNELVEXA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
