// The door-lock service: whatever request arrives, over a scripted encoder and a real record
// store in a private folder, the exchange ends without a crash or a hang, with at most one
// answer, and a card that was written, read or erased is always answered, truthfully.
//
// Script after the request's 0x00: a flags byte (1: the encoder fails, 2: room times off,
// 4: journal off), then texts ended by 0x00: the card number the encoder reports, DelayMinutes,
// DelayMinutes2.
#include "Clock.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FuzzSupport.h"
#include "Globals.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

struct THarness {
    TProcessFixture Fixture; // Option.ini, Client.mdb and the store in a folder of its own
    TFakeDoorlock Device;

    THarness()
    {
        Doorlock = &Device;
        InterfaceMode = 1;
        Clock::SetFixedNow(Clock::WallClock(QDate(2008, 5, 2), QTime(10, 0)));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Connection);
        db.setDatabaseName(Fixture.DatabasePath());
        if (!db.open())
            FuzzFailure("open the store", db.databaseName());
    }

    // Every input starts from an empty store, so a finding replays from its input alone.
    void EmptyStore()
    {
        QSqlQuery query(QSqlDatabase::database(Connection));
        for (const char* statement : {"DELETE FROM T_Room", "DELETE FROM T_IssueCardRecord"})
            if (!query.exec(QString::fromLatin1(statement)))
                FuzzFailure("empty the store", QString::fromLatin1(statement));
    }

    static inline const QString Connection = QStringLiteral("fuzz-reset");
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFuzzProcess();
    ProcessObject<THarness>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFuzzInput exchange(data, size);
    if (!Deliverable(exchange.Head))
        return -1;
    StartEmptyLog();
    THarness& h = ProcessObject<THarness>();
    const quint8 flags = exchange.Flags();
    h.Device.Result = !(flags & 1);
    h.Device.CardNoToReport = exchange.Number(12345678);
    h.Device.Calls.clear();
    SysOption->UseNativeDoorlockDb = !(flags & 2);
    SysOption->SaveDoorlockRecord = !(flags & 4);
    SysOption->DelayMinutes = int(exchange.Number(0));
    SysOption->DelayMinutes2 = int(exchange.Number(0));
    h.EmptyStore();

    TDoorlockMessageHandler handler(nullptr);
    TRecordingConnection connection;
    try {
        handler.HandleMessage(connection, RequestText(exchange.Head));
    } catch (const std::exception&) {
        // The exchange ends without an answer; what was written is checked below.
    }

    const QString answer = CheckAnswer(connection.Writes, "DoorResponse");
    const QStringList calls = h.Device.Calls;
    FUZZ_CHECK(calls.size() <= 1, calls.join(QLatin1Char('\n')));
    if (answer.isNull()) {
        FUZZ_CHECK(calls.isEmpty(), QStringLiteral("the encoder worked, nobody was told: ") +
                                        calls.join(QLatin1Char('\n')));
        return 0;
    }
    const TAnswerDocument document(answer);
    const QStringList texts = CheckTextElements(
        document.Root(), {QStringLiteral("RequestID"), QStringLiteral("ResultCode"),
                          QStringLiteral("ResultMessage"), QStringLiteral("CardNo")});
    FUZZ_CHECK(texts[0].isEmpty(), answer);
    const bool worked = !calls.isEmpty() && h.Device.Result;
    FUZZ_CHECK(texts[1] == (worked ? QLatin1String("200") : QLatin1String("500")), answer);
    const bool numbered = worked && !calls.first().startsWith(QLatin1String("EraseCard"));
    FUZZ_CHECK(texts[3] == QString::number(numbered ? h.Device.CardNoToReport : 0), answer);
    return 0;
}
