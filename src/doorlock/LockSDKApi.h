#pragma once

// The four exports of the lock vendor's LockSDK.dll: 32-bit arguments, a 32-bit result where 1
// means success, the Windows standard calling convention on 32-bit Windows. Texts are
// NUL-terminated GBK; card data buffers hold 65 bytes.
#if defined(_WIN32) && !defined(_WIN64)
#define LOCKSDK_CALL __stdcall
#else
#define LOCKSDK_CALL
#endif

extern "C" {
typedef int(LOCKSDK_CALL* TP_Configuration_t)(int lockType);
typedef int(LOCKSDK_CALL* TP_MakeGuestCard_t)(char* cardData, char* roomNo, char* checkInTime,
                                              char* checkOutTime, int reserved);
typedef int(LOCKSDK_CALL* TP_ReadGuestCard_t)(char* cardData, char* buffer1, char* buffer2,
                                              char* buffer3);
typedef int(LOCKSDK_CALL* TP_CancelCard_t)(char* cardData);
}

constexpr int LockSDKCardDataSize = 65;
