#pragma once

// The four exports of the lock vendor's LockSDK.dll: 32-bit arguments, a 32-bit result where 1
// means success, the Windows standard calling convention (the callee removes the arguments) on
// 32-bit Windows, C names without decoration. Texts are NUL-terminated GBK; card data buffers
// hold 65 bytes.
//
// A library that implements them defines LOCKSDK_API as its export attribute before including
// this header; on 32-bit Windows it must also export the names undecorated (mingw:
// -Wl,--kill-at; MSVC: a .def file), since the adapter asks for "TP_Configuration", not
// "TP_Configuration@4".
#if defined(_WIN32) && !defined(_WIN64)
#define LOCKSDK_CALL __stdcall
#else
#define LOCKSDK_CALL
#endif

#ifndef LOCKSDK_API
#define LOCKSDK_API
#endif

extern "C" {
LOCKSDK_API int LOCKSDK_CALL TP_Configuration(int lockType);
LOCKSDK_API int LOCKSDK_CALL TP_MakeGuestCard(char* cardData, char* roomNo, char* checkInTime,
                                              char* checkOutTime, int reserved);
LOCKSDK_API int LOCKSDK_CALL TP_ReadGuestCard(char* cardData, char* buffer1, char* buffer2,
                                              char* buffer3);
LOCKSDK_API int LOCKSDK_CALL TP_CancelCard(char* cardData);
}

// What the adapter calls through, once it has looked an export up by name.
using TP_Configuration_t = decltype(&TP_Configuration);
using TP_MakeGuestCard_t = decltype(&TP_MakeGuestCard);
using TP_ReadGuestCard_t = decltype(&TP_ReadGuestCard);
using TP_CancelCard_t = decltype(&TP_CancelCard);

constexpr int LockSDKCardDataSize = 65;
