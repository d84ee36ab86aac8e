// The member-card service: whatever request arrives and whatever the card reader answers, the
// exchange ends without a crash or a hang, with at most one answer, a card written or read is
// always answered, and the answer is a well-formed DoorResponse that a PMS can read.
//
// Script after the request's 0x00: a flags byte (1: the reader fails, 2: the reader throws),
// then the card the reader reads, as texts ended by 0x00: card number, password, expiry date,
// holder, score.
#include "BaseMemberUnit.h"
#include "Error.h"
#include "FuzzSupport.h"
#include "Globals.h"
#include "MemberMessageHandlerUnit.h"
#include "TestSupport.h"

namespace {

// A card reader that answers as the input says and counts its calls.
class TScriptedMember : public TBaseMember {
public:
    bool WriteCard(const QString&, const QString&, const QString&, const QString&, int) override
    {
        return Answer();
    }
    bool ReadCard(bool, QString& CardNo, QString& Password, QString& ExpireDate, QString& GuestName,
                  QString& Score, int) override
    {
        Read = true;
        CardNo = Card[0];
        Password = Card[1];
        ExpireDate = Card[2];
        GuestName = Card[3];
        Score = Card[4];
        return Answer();
    }

    bool Answer()
    {
        ++Calls;
        if (Throws)
            throw Exception(QStringLiteral("reader failed"));
        return Result;
    }

    bool Result = true;
    bool Throws = false;
    int Calls = 0;
    bool Read = false;
    QStringList Card;
};

struct THarness {
    TScriptedMember Device;

    THarness()
    {
        MemberDevice = &Device;
        InterfaceMode = 3;
    }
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
    TScriptedMember& device = ProcessObject<THarness>().Device;
    const quint8 flags = exchange.Flags();
    device.Result = !(flags & 1);
    device.Throws = flags & 2;
    device.Calls = 0;
    device.Read = false;
    device.Card.clear();
    for (int i = 0; i < 5; ++i)
        device.Card << exchange.Text();

    TMemberMessageHandler handler(nullptr);
    TRecordingConnection connection;
    try {
        handler.HandleMessage(connection, RequestText(exchange.Head));
    } catch (const std::exception&) {
    }

    const QString answer = CheckAnswer(connection.Writes, "DoorResponse");
    FUZZ_CHECK(device.Calls <= 1, QString::number(device.Calls));
    if (answer.isNull()) {
        FUZZ_CHECK(device.Calls == 0 || device.Throws,
                   QStringLiteral("the reader worked, nobody was told"));
        return 0;
    }
    FUZZ_CHECK(device.Calls == 1 && !device.Throws, answer);
    const TAnswerDocument document(answer);
    const QStringList texts = CheckTextElements(
        document.Root(),
        {QStringLiteral("RequestID"), QStringLiteral("ResultCode"), QStringLiteral("ResultMessage"),
         QStringLiteral("CardNo"), QStringLiteral("ExpireDate"), QStringLiteral("GuestName"),
         QStringLiteral("Score"), QStringLiteral("Password")});
    FUZZ_CHECK(texts[0].isEmpty(), answer);
    FUZZ_CHECK(texts[1] == (device.Result ? QLatin1String("200") : QLatin1String("500")), answer);
    // A card read is answered with the reader's texts as it gave them, the card number kept to
    // ASCII letters and digits.
    if (device.Result && device.Read) {
        for (const QChar c : texts[3])
            FUZZ_CHECK(c.isDigit() || (c.unicode() < 128 && c.isLetter()), answer);
        FUZZ_CHECK(texts[4] == ReadBack(device.Card[2]), answer);
        FUZZ_CHECK(texts[5] == ReadBack(device.Card[3]), answer);
        FUZZ_CHECK(texts[6] == ReadBack(device.Card[4]), answer);
        FUZZ_CHECK(texts[7] == ReadBack(device.Card[1]), answer);
    }
    return 0;
}
