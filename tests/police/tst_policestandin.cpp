#include "BasePoliceUnit.h"
#include "GbkText.h"
#include "StandInPoliceDeviceUnit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// A guest record in PoliceGuest.ini as an ID-reader program writes it.
QByteArray GuestFile(const QString& who)
{
    QStringList lines{QStringLiteral("[Guest]")};
    for (const char* key : {"RoomNo", "EnterTime", "IdCardNo", "Name", "Nationality", "CountryCode",
                            "ProvinceCode", "Address", "Birthday"})
        lines << QString::fromLatin1(key) + QLatin1Char('=') + who + QString::fromLatin1(key);
    lines << QStringLiteral("GenderID=1");
    return ToGbk(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// Every field of the record, each with the name of the guest it came from before it.
QStringList Fields(const TGuest& guest)
{
    return {guest.RoomNo,      guest.EnterTime,    guest.IdCardNo, guest.Name,    guest.Nationality,
            guest.CountryCode, guest.ProvinceCode, guest.Address,  guest.Birthday};
}

} // namespace

class TestPoliceStandIn : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(Dir.isValid()); }
    void recordNeverMixesTwoGuests();
    void fileWithByteOrderMarkIsUtf8();

private:
    QString Path() const { return Dir.filePath(QStringLiteral("PoliceGuest.ini")); }
    QTemporaryDir Dir;
};

// An ID-reader program replaces the file (a temporary file renamed over it) as fast as it can
// while requests come in: each answer holds one guest's record, never fields of two.
void TestPoliceStandIn::recordNeverMixesTwoGuests()
{
    const QByteArray guests[] = {GuestFile(QStringLiteral("张三")),
                                 GuestFile(QStringLiteral("李四"))};
    const QString temp = Dir.filePath(QStringLiteral("PoliceGuest.tmp"));
    const auto replace = [&](int which) {
        QFile file(temp);
        if (file.open(QIODevice::WriteOnly))
            file.write(guests[which]);
        file.close();
        QFile::remove(Path());
        file.rename(Path());
    };
    replace(0);
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        for (int i = 1; !stop; ++i)
            replace(i % 2);
    });
    TStandInPoliceDevice device(Path());
    QStringList mixed;
    int answered = 0;
    // Until 400 records have come, however long the writer is held up between its remove and
    // its rename: a fixed number of requests could all fall into that gap.
    for (int request = 0; answered < 400 && request < 100000; ++request) {
        const TGuest* guest = device.GetGuest();
        if (!guest)
            continue; // caught between remove and rename: no record, which is no mix
        ++answered;
        const QStringList fields = Fields(*guest);
        const QString who = fields[0].left(2);
        for (const QString& field : fields)
            if (!field.startsWith(who))
                mixed << fields.join(QLatin1Char('|'));
    }
    stop = true;
    reader.join();
    QVERIFY(answered > 0);
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.value(0)));
}

void TestPoliceStandIn::fileWithByteOrderMarkIsUtf8()
{
    QFile file(Path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF[Guest]\nRoomNo=\"301\"\nName=张三\nAddress=北京　\nGenderID=2\n");
    file.close();
    TStandInPoliceDevice device(Path());
    const TGuest* guest = device.GetGuest();
    QVERIFY(guest);
    QCOMPARE(guest->RoomNo, QStringLiteral("301"));
    QCOMPARE(guest->Name, QStringLiteral("张三"));
    QCOMPARE(guest->Address, QStringLiteral("北京　"));
}

QTEST_GUILESS_MAIN(TestPoliceStandIn)
#include "tst_policestandin.moc"
