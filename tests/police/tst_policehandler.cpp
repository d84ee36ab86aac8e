/*
 * Runs TPoliceMessageHandler through HandleRequest against a fake reader set in the PoliceDevice
 * global. It checks the raw reply bytes and the log lines the process fixture collects. init
 * builds a fresh fixture and a fake holding one guest, and cleanup clears the global before
 * dropping the fixture. The last test reads the guest from an ini file through
 * TStandInPoliceDevice instead of the fake.
 */
#include "BasePoliceUnit.h"
#include "Error.h"
#include "Globals.h"
#include "PoliceMessageHandlerUnit.h"
#include "StandInPoliceDeviceUnit.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

namespace {

// GetGuest throws when Raise is set. Otherwise it returns its single Guest while Holds is true,
// and null when it is false.
class TFakePolice : public TBasePolice {
public:
    const TGuest* GetGuest() override
    {
        if (Raise)
            throw Exception(QStringLiteral("reader unplugged"));
        return Holds ? &Guest : nullptr;
    }
    TGuest Guest;
    bool Holds = true;
    bool Raise = false;
};

const QString NoRecord = QStringLiteral("<PoliceResponse></PoliceResponse>");

} // namespace

class TestPoliceHandler : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Fixture = std::make_unique<TProcessFixture>(false);
        Device = std::make_unique<TFakePolice>();
        Device->Guest.RoomNo = QStringLiteral("301");
        Device->Guest.EnterTime = QStringLiteral("2008-05-01 14:00");
        // The card type set here is not what the reply carries: the expected XML has a different
        // IdCardTypeID.
        Device->Guest.IdCardType = QStringLiteral("99");
        Device->Guest.IdCardNo = QStringLiteral("110101199001011234");
        // The name contains &, < and >, so the reply has to show them XML-escaped.
        Device->Guest.Name = QStringLiteral("张三 & <Co>");
        // A reply is produced only when GenderID is an integer string; see
        // noResponseWithoutAnIntegerGender.
        Device->Guest.GenderID = QStringLiteral("2");
        Device->Guest.Address = QStringLiteral("北京");
        PoliceDevice = Device.get();
    }
    void cleanup()
    {
        PoliceDevice = nullptr;
        Fixture.reset();
    }

    void anyRequestGetsTheRecord_data();
    void anyRequestGetsTheRecord();
    void noRecordOrNoDevice_data();
    void noRecordOrNoDevice();
    void noResponseWithoutAnIntegerGender_data();
    void noResponseWithoutAnIntegerGender();
    void standInReadsTheFileAnew();

private:
    QByteArray Handle(const QString& request, bool* threw = nullptr)
    {
        return HandleRequest<TPoliceMessageHandler>(request, threw);
    }
    std::unique_ptr<TProcessFixture> Fixture;
    std::unique_ptr<TFakePolice> Device;
};

void TestPoliceHandler::anyRequestGetsTheRecord_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("empty") << QString();
    QTest::newRow("not XML") << QStringLiteral("who is in 301?");
    QTest::newRow("well-formed") << QStringLiteral("<PoliceRequest type=\"GetGuest\"/>");
}

void TestPoliceHandler::anyRequestGetsTheRecord()
{
    QFETCH(QString, request);
    const QString guest =
        QStringLiteral("<Guest><RoomNo>301</RoomNo><EnterTime>2008-05-01 "
                       "14:00</EnterTime><IdCardTypeID>11</IdCardTypeID>"
                       "<IdCardNo>110101199001011234</IdCardNo><Name>张三 &amp; "
                       "&lt;Co&gt;</Name><Nationality></Nationality>"
                       "<GenderID>2</GenderID><SalutationID>3</SalutationID><CountryCode></"
                       "CountryCode><ProvinceCode></ProvinceCode>"
                       "<Address>北京</Address><Birthday></Birthday></Guest>");
    const QString response =
        QStringLiteral("<PoliceResponse>") + guest + QStringLiteral("</PoliceResponse>");
    // Whatever the request, even empty or not XML, it gets the full record as UTF-8 with a
    // terminating zero byte. Request and reply are each logged after their label and a CRLF.
    QCOMPARE(Handle(request), response.toUtf8() + '\0');
    QCOMPARE(Fixture->LogEntries(), (QStringList{QStringLiteral("收到消息: \r\n") + request,
                                                 QStringLiteral("返回结果: \r\n") + response}));
    // GuestToXml alone yields the same Guest element, including a SalutationID the guest never set
    // and empty elements for the fields it left blank.
    QCOMPARE(GuestToXml(Device->Guest), guest);
}

void TestPoliceHandler::noRecordOrNoDevice_data()
{
    QTest::addColumn<bool>("registered");
    QTest::newRow("no record") << true;
    QTest::newRow("no device") << false;
}

void TestPoliceHandler::noRecordOrNoDevice()
{
    QFETCH(bool, registered);
    Device->Holds = false;
    if (!registered)
        PoliceDevice = nullptr;
    // With no record, or no device at all, the reply is the empty response element. The length 34
    // is its 33 characters plus the terminating zero.
    QCOMPARE(Handle(QStringLiteral("<a/>")), QByteArray("<PoliceResponse></PoliceResponse>", 34));
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("返回结果: \r\n") + NoRecord);
}

void TestPoliceHandler::noResponseWithoutAnIntegerGender_data()
{
    QTest::addColumn<QString>("gender");
    QTest::addColumn<bool>("raise");
    QTest::newRow("abc") << "abc" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("device raises") << "1" << true;
}

void TestPoliceHandler::noResponseWithoutAnIntegerGender()
{
    QFETCH(QString, gender);
    QFETCH(bool, raise);
    Device->Guest.GenderID = gender;
    Device->Raise = raise;
    bool threw = false;
    // A non-integer gender or a throwing device produces no reply bytes and reports the exception
    // through threw. Only the received message gets logged.
    QCOMPARE(Handle(QStringLiteral("<a/>"), &threw), QByteArray());
    QVERIFY(threw);
    QCOMPARE(Fixture->LogEntries().size(), 1);
}

void TestPoliceHandler::standInReadsTheFileAnew()
{
    // GetGuest rereads the file on every call: no file and a file without a guest section both
    // give no record, and a section appended later is found with the same device object.
    TStandInPoliceDevice device(Fixture->Folder() + QStringLiteral("PoliceGuest.ini"));
    QVERIFY(!device.GetGuest());
    QFile file(device.FileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Other]\r\nRoomNo=1\r\n");
    file.close();
    QVERIFY(!device.GetGuest());
    QVERIFY(file.open(QIODevice::Append));
    // The name is written as GBK bytes and must come back as the expected Chinese text.
    file.write("[guest]\r\nRoomNo=302\r\nName=\xC0\xEE\xCB\xC4\r\nGenderID=0\r\n");
    file.close();
    const TGuest* guest = device.GetGuest();
    QVERIFY(guest);
    QCOMPARE(guest->RoomNo, QStringLiteral("302"));
    QCOMPARE(guest->Name, QStringLiteral("李四"));
    QVERIFY(GuestToXml(*guest).contains(QStringLiteral("<SalutationID>1</SalutationID>")));
}

QTEST_GUILESS_MAIN(TestPoliceHandler)
#include "tst_policehandler.moc"
