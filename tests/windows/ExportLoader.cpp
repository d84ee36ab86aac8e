// Loads LockSDK.dll from a folder as the adapter does, looks up the four exports by their plain
// names and calls each through the adapter's pointer types. Qt-free, so that it builds for
// 32-bit Windows where no Qt is at hand. Exit code 0 when all four answer as expected.
#include <windows.h>

#include "LockSDKApi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Failures = 0;

void Check(const char* what, bool ok)
{
    std::printf("%-60s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++Failures;
}

// The stack pointer after a call: a callee that removes too few or too many bytes moves it.
#if defined(__i386__)
#define STACK_POINTER(sp) __asm__ volatile("movl %%esp, %0" : "=r"(sp))
#else
#define STACK_POINTER(sp) sp = 0
#endif

// An export by its plain name, as the adapter looks it up (GetProcAddress, no decoration).
template <class F> F Export(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ExportLoader FOLDER\n");
        return 2;
    }
    // The folder's path may hold Chinese characters, so the path goes to the wide API.
    const std::wstring path = std::wstring(argv[1]) + L"\\LockSDK.dll";
    HMODULE library = LoadLibraryW(path.c_str());
    Check("LoadLibraryW(<folder>\\LockSDK.dll)", library != nullptr);
    if (!library)
        return 1;

    const auto configure = Export<TP_Configuration_t>(library, "TP_Configuration");
    const auto make = Export<TP_MakeGuestCard_t>(library, "TP_MakeGuestCard");
    const auto read = Export<TP_ReadGuestCard_t>(library, "TP_ReadGuestCard");
    const auto cancel = Export<TP_CancelCard_t>(library, "TP_CancelCard");
    Check("GetProcAddress TP_Configuration", configure != nullptr);
    Check("GetProcAddress TP_MakeGuestCard", make != nullptr);
    Check("GetProcAddress TP_ReadGuestCard", read != nullptr);
    Check("GetProcAddress TP_CancelCard", cancel != nullptr);
    if (!configure || !make || !read || !cancel)
        return 1;

    char cardData[LockSDKCardDataSize] = {};
    char room[] = "301";
    char checkIn[] = "2008-05-01 14:00:00";
    char checkOut[] = "2008-05-03 12:00:00";
    char b1[LockSDKCardDataSize], b2[LockSDKCardDataSize], b3[LockSDKCardDataSize];
    unsigned long before = 0, after = 0;
    int result = 0;

    STACK_POINTER(before);
    result = configure(4);
    STACK_POINTER(after);
    Check("TP_Configuration(4) answers 1, stack balanced", result == 1 && before == after);

    STACK_POINTER(before);
    result = make(cardData, room, checkIn, checkOut, 0);
    STACK_POINTER(after);
    Check("TP_MakeGuestCard answers 1 with card data, stack balanced",
          result == 1 && std::strcmp(cardData, "000003E84E5F") == 0 && before == after);

    std::memset(cardData, 0, sizeof cardData);
    STACK_POINTER(before);
    result = read(cardData, b1, b2, b3);
    STACK_POINTER(after);
    Check("TP_ReadGuestCard answers 1 with card data, stack balanced",
          result == 1 && std::strcmp(cardData, "000003E84E5F") == 0 && before == after);

    STACK_POINTER(before);
    result = cancel(cardData);
    STACK_POINTER(after);
    Check("TP_CancelCard answers 1, stack balanced", result == 1 && before == after);

    std::printf("%s\n", Failures ? "export contract broken" : "all four exports work");
    return Failures ? 1 : 0;
}
