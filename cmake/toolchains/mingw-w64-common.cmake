# Shared part of the mingw-w64 toolchain files; they set TARNELVEXA_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TARNELVEXA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNELVEXA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNELVEXA_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${TARNELVEXA_MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB /usr/bin/${TARNELVEXA_MINGW_TRIPLET}-ranlib)

# Windows headers, libraries and packages come only from the mingw sysroot and the prefixes
# given; build tools (moc, uic, rcc) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TARNELVEXA_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A Qt for Windows runs its build tools from the host's Qt of the same version.
if(NOT DEFINED QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
endif()
if(NOT DEFINED QT_HOST_PATH_CMAKE_DIR)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

