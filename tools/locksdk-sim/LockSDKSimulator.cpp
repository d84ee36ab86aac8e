// A stand-in for the card encoder behind LockSDK.dll, for development, tests and demonstrations
// without hardware. It keeps the encoder's state in LockSDK-sim.ini beside itself, read on every
// call and written when the call changed it, so that a test or an operator can change the
// encoder while the interface runs.
#ifdef _WIN32
#include <windows.h>
#define LOCKSDK_API __declspec(dllexport)
#else
#include <dlfcn.h>
#define LOCKSDK_API __attribute__((visibility("default")))
#endif

#include "GbkText.h"
#include "IniFile.h"
#include "LockSDKApi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const char DefaultState[] = "[Encoder]\r\n"
                            "; 0: every export answers -2 (no encoder)\r\n"
                            "Connected=1\r\n"
                            "; milliseconds every export takes, as a real encoder does\r\n"
                            "DelayMs=0\r\n"
                            "[Card]\r\n"
                            "; 0: card exports answer -1 (no card on the encoder)\r\n"
                            "Present=1\r\n"
                            "; card data on the encoder; a written card puts its own here\r\n"
                            "Data=\r\n"
                            "; number of the next card written, then incremented\r\n"
                            "NextCardNo=1000\r\n"
                            "[Fail]\r\n"
                            "; non-zero: that export answers this result instead of working\r\n"
                            "TP_Configuration=0\r\n"
                            "TP_MakeGuestCard=0\r\n"
                            "TP_ReadGuestCard=0\r\n"
                            "TP_CancelCard=0\r\n"
                            "[Last]\r\n"
                            "Call=\r\n"
                            "LockType=\r\n"
                            "Room=\r\n"
                            "CheckIn=\r\n"
                            "CheckOut=\r\n";

QString OwnFolder()
{
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnFolder), &module);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(path)).absolutePath();
#else
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&OwnFolder), &info);
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
}

// The simulator's state file, created with defaults when missing, read once at the start of
// every call and written once at its end when the call changed it. Every call notes itself in
// [Last] and answers -2 without an encoder or the configured failure of its export; with [Encoder]
// DelayMs it takes that long, as a real encoder does.
class TEncoderState {
public:
    explicit TEncoderState(const char* call) : Ini(FileName())
    {
        Clock.start();
        if (!Ini.Exists()) {
            QFile file(FileName());
            if (file.open(QIODevice::WriteOnly))
                file.write(DefaultState);
            file.close();
            Ini = TMemIniFile(FileName());
        }
        Note(QStringLiteral("Call"), QString::fromLatin1(call));
        // A state that cannot be read answers as a system access error.
        if (!Ini.Readable())
            Refusal = -8;
        else if (Ini.ReadInteger(QStringLiteral("Encoder"), QStringLiteral("Connected"), 1) == 0)
            Refusal = -2;
        else
            Refusal = Ini.ReadInteger(QStringLiteral("Fail"), QString::fromLatin1(call), 0);
    }

    // A text that cannot be kept (one with a line break) is left out of the notes.
    void Note(const QString& key, const QString& value)
    {
        try {
            Ini.WriteString(QStringLiteral("Last"), key, value);
        } catch (...) {
        }
    }
    bool CardPresent() const
    {
        return Ini.ReadInteger(QStringLiteral("Card"), QStringLiteral("Present"), 1) != 0;
    }
    QString Data() const
    {
        return Ini.ReadString(QStringLiteral("Card"), QStringLiteral("Data"), {});
    }
    void SetData(const QString& data)
    {
        Ini.WriteString(QStringLiteral("Card"), QStringLiteral("Data"), data);
    }

    // Writes the state back and waits out the encoder's time. A card call whose card data
    // could not be kept answers -8 (system access error) instead of its result.
    int Answer(int result, bool keepsCardData = false)
    {
        try {
            // Replaced whole, without waiting for the disk: it is a test double. A call that
            // changed nothing (a card read again) leaves the file alone, unless it must know
            // that the card data can be kept.
            if (Ini.Modified() || keepsCardData)
                Ini.UpdateFile(TMemIniFile::TSync::No);
        } catch (...) {
            if (keepsCardData)
                result = -8;
        }
        const qint64 delay =
            Ini.ReadInteger(QStringLiteral("Encoder"), QStringLiteral("DelayMs"), 0) -
            Clock.elapsed();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return result;
    }

    TMemIniFile Ini;
    int Refusal = 0;

private:
    static const QString& FileName()
    {
        static const QString fileName = OwnFolder() + QStringLiteral("/LockSDK-sim.ini");
        return fileName;
    }

    QElapsedTimer Clock;
};

void CopyCardData(char* cardData, const QString& data)
{
    const QByteArray bytes = ToGbk(data).left(LockSDKCardDataSize - 1);
    std::memcpy(cardData, bytes.constData(), size_t(bytes.size()));
    cardData[bytes.size()] = '\0';
}

} // namespace

int LOCKSDK_CALL TP_Configuration(int lockType)
{
    TEncoderState state("TP_Configuration");
    state.Note(QStringLiteral("LockType"), QString::number(lockType));
    return state.Answer(state.Refusal ? state.Refusal : 1);
}

int LOCKSDK_CALL TP_MakeGuestCard(char* cardData, char* roomNo, char* checkInTime,
                                  char* checkOutTime, int)
{
    TEncoderState state("TP_MakeGuestCard");
    state.Note(QStringLiteral("Room"), FromGbk(roomNo));
    state.Note(QStringLiteral("CheckIn"), FromGbk(checkInTime));
    state.Note(QStringLiteral("CheckOut"), FromGbk(checkOutTime));
    if (state.Refusal)
        return state.Answer(state.Refusal);
    if (!state.CardPresent())
        return state.Answer(-1);
    const int cardNo =
        state.Ini.ReadInteger(QStringLiteral("Card"), QStringLiteral("NextCardNo"), 1000);
    // Eight digits of card number, then four of the lock's own (here: a check of the room).
    const quint16 check = quint16(qHash(FromGbk(roomNo)) & 0xFFFF);
    const QString data = QStringLiteral("%1%2")
                             .arg(quint32(cardNo), 8, 16, QLatin1Char('0'))
                             .arg(check, 4, 16, QLatin1Char('0'))
                             .toUpper();
    state.SetData(data);
    state.Ini.WriteInteger(QStringLiteral("Card"), QStringLiteral("NextCardNo"), cardNo + 1);
    const int result = state.Answer(1, true);
    if (result == 1)
        CopyCardData(cardData, data);
    return result;
}

int LOCKSDK_CALL TP_ReadGuestCard(char* cardData, char*, char*, char*)
{
    TEncoderState state("TP_ReadGuestCard");
    if (state.Refusal)
        return state.Answer(state.Refusal);
    if (!state.CardPresent())
        return state.Answer(-1);
    CopyCardData(cardData, state.Data());
    return state.Answer(1);
}

int LOCKSDK_CALL TP_CancelCard(char* cardData)
{
    TEncoderState state("TP_CancelCard");
    if (state.Refusal)
        return state.Answer(state.Refusal);
    if (!state.CardPresent())
        return state.Answer(-1);
    state.SetData(QString());
    const int result = state.Answer(1, true);
    if (result == 1)
        CopyCardData(cardData, QString());
    return result;
}
