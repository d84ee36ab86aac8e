// The police service: whatever request arrives and whatever record the ID reader holds, the
// exchange ends without a crash or a hang, with at most one answer, and the answer is a
// well-formed PoliceResponse that a PMS can read.
//
// Script after the request's 0x00: a flags byte (1: the reader holds no record, 2: the reader
// fails), then the record's texts ended by 0x00, in the order of the Guest element.
#include "BasePoliceUnit.h"
#include "Error.h"
#include "FuzzSupport.h"
#include "Globals.h"
#include "PoliceMessageHandlerUnit.h"
#include "TestSupport.h"

namespace {

// An ID reader that holds the record the input describes.
class TScriptedPolice : public TBasePolice {
public:
    const TGuest* GetGuest() override
    {
        if (Fails)
            throw Exception(QStringLiteral("reader failed"));
        return HasRecord ? &Guest : nullptr;
    }

    bool HasRecord = true;
    bool Fails = false;
    TGuest Guest;
};

const QStringList GuestElements{
    QStringLiteral("RoomNo"),       QStringLiteral("EnterTime"),    QStringLiteral("IdCardTypeID"),
    QStringLiteral("IdCardNo"),     QStringLiteral("Name"),         QStringLiteral("Nationality"),
    QStringLiteral("GenderID"),     QStringLiteral("SalutationID"), QStringLiteral("CountryCode"),
    QStringLiteral("ProvinceCode"), QStringLiteral("Address"),      QStringLiteral("Birthday")};

struct THarness {
    TScriptedPolice Device;

    THarness()
    {
        PoliceDevice = &Device;
        InterfaceMode = 2;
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
    TScriptedPolice& device = ProcessObject<THarness>().Device;
    const quint8 flags = exchange.Flags();
    device.HasRecord = !(flags & 1);
    device.Fails = flags & 2;
    TGuest& g = device.Guest;
    for (QString* field :
         {&g.RoomNo, &g.EnterTime, &g.IdCardType, &g.IdCardNo, &g.Name, &g.Nationality, &g.GenderID,
          &g.Salutation, &g.CountryCode, &g.ProvinceCode, &g.Address, &g.Birthday})
        *field = exchange.Text();

    TPoliceMessageHandler handler(nullptr);
    TRecordingConnection connection;
    try {
        handler.HandleMessage(connection, RequestText(exchange.Head));
    } catch (const std::exception&) {
    }

    const QString answer = CheckAnswer(connection.Writes, "PoliceResponse");
    if (answer.isNull()) {
        FUZZ_CHECK(device.Fails || device.HasRecord, QStringLiteral("no answer without a record"));
        return 0;
    }
    FUZZ_CHECK(!device.Fails, answer);
    const TAnswerDocument document(answer);
    if (!device.HasRecord) {
        CheckChildren(document.Root(), {});
        return 0;
    }
    const pugi::xml_node guest = document.Root().child("Guest");
    CheckChildren(document.Root(), {QStringLiteral("Guest")});
    const QStringList texts = CheckTextElements(guest, GuestElements);
    FUZZ_CHECK(texts[2] == QLatin1String("11"), answer);
    // The PMS reads back the record's texts as the reader holds them.
    const QStringList held{g.RoomNo,   g.EnterTime,   g.IdCardNo,     g.Name,    g.Nationality,
                           g.GenderID, g.CountryCode, g.ProvinceCode, g.Address, g.Birthday};
    const QStringList read{texts[0], texts[1], texts[3], texts[4],  texts[5],
                           texts[6], texts[8], texts[9], texts[10], texts[11]};
    for (qsizetype i = 0; i < held.size(); ++i)
        FUZZ_CHECK(read[i] == ReadBack(held[i]), answer);
    return 0;
}
