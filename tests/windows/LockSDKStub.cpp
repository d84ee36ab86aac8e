// A Qt-free LockSDK.dll built from the adapter's own declarations, for checking the export
// contract of a 32-bit build: standard calling convention, C names without decoration. Each
// export checks what it is given and answers 1 only when it is what the adapter sends.
#include <windows.h>
#define LOCKSDK_API __declspec(dllexport)
#include "LockSDKApi.h"

#include <cstring>

int LOCKSDK_CALL TP_Configuration(int lockType)
{
    return lockType == 4 || lockType == 5 ? 1 : -9;
}

int LOCKSDK_CALL TP_MakeGuestCard(char* cardData, char* roomNo, char* checkInTime,
                                  char* checkOutTime, int reserved)
{
    if (std::strcmp(roomNo, "301") != 0 || std::strlen(checkInTime) != 19 ||
        std::strlen(checkOutTime) != 19 || reserved != 0)
        return -10;
    std::strcpy(cardData, "000003E84E5F");
    return 1;
}

int LOCKSDK_CALL TP_ReadGuestCard(char* cardData, char* buffer1, char* buffer2, char* buffer3)
{
    std::strcpy(cardData, "000003E84E5F");
    buffer1[0] = buffer2[0] = buffer3[0] = '\0';
    return 1;
}

int LOCKSDK_CALL TP_CancelCard(char* cardData)
{
    cardData[0] = '\0';
    return 1;
}
