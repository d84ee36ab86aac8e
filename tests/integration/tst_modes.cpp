/*
 * Runs the service in police mode (InterfaceMode=2), member-card mode (InterfaceMode=3) and an
 * unknown mode, each time through a TServiceProcess built from Option.ini text, and checks the
 * bytes each TCP exchange returns, the console text and the log entries. Police mode answers from
 * a PoliceGuest.ini file that WriteGbkFile writes in GBK, so the guest data comes from that file
 * and not from the request. Member mode keeps state between exchanges: a card written in one
 * exchange is what the next read returns. Each test starts the service, exchanges, stops it and
 * only then reads its log.
 */
#include "GbkText.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

namespace {

// The text is encoded by ToGbk, so the service must read the guest file as GBK. QFile in WriteOnly
// mode truncates any file already there.
void WriteGbkFile(const QString& path, const QString& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ToGbk(text));
}

} // namespace

// The police and member-card modes, each started from Option.ini with its stand-in device.
class TestModes : public QObject {
    Q_OBJECT
private slots:
    void policeMode();
    void policeModeWithoutAnIntegerGender();
    void memberMode();
    void unknownModeRunsDoorLockAndSaysSo();
};

void TestModes::policeMode()
{
    // Before PoliceGuest.ini exists, a lone 0x00 gets an empty PoliceResponse. The length 34 is
    // the 33 characters of the two tags plus the literal's own closing 0x00, which ends the
    // answer.
    TServiceProcess service({"InterfaceMode=2\r\n", false, true, 0});
    QVERIFY(service.Start(QStringLiteral("公安接口监听服务器已经启动...")));
    QCOMPARE(service.Exchange(QByteArray(1, '\0')),
             QByteArray("<PoliceResponse></PoliceResponse>", 34));

    // The file is written after Start, so the service reads it when a request arrives and not only
    // at start-up.
    WriteGbkFile(
        service.Folder() + QStringLiteral("PoliceGuest.ini"),
        QStringLiteral(
            "[Guest]\r\nRoomNo=301\r\nEnterTime=2008-05-01 "
            "14:00:00\r\nIdCardNo=110101199001011234\r\n"
            "Name=张三\r\nNationality=汉\r\nGenderID=1\r\nCountryCode=CHN\r\nProvinceCode=11\r\n"
            "Address=北京 A&B 路\r\nBirthday=1990-01-01\r\n"));
    // GenderID 1 comes back with SalutationID 2, and IdCardTypeID 11 appears although the file has
    // no such key. The & in Address is escaped as &amp;.
    const QByteArray expected = Frame(QStringLiteral(
        "<PoliceResponse><Guest><RoomNo>301</RoomNo><EnterTime>2008-05-01 14:00:00</EnterTime>"
        "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>张三</Name>"
        "<Nationality>汉</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
        "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode><Address>北京 A&amp;B "
        "路</Address>"
        "<Birthday>1990-01-01</Birthday></Guest></PoliceResponse>"));
    // Three different requests get the same answer, so the request text does not choose what is
    // returned: a lone 0x00, an unframed "not xml" whose 8 bytes include the literal's 0x00, and a
    // framed PoliceRequest.
    QCOMPARE(service.Exchange(QByteArray(1, '\0')), expected);
    QCOMPARE(service.Exchange(QByteArray("not xml", 8)), expected);
    QCOMPARE(service.Exchange(Frame(QStringLiteral("<PoliceRequest/>"))), expected);
    QCOMPARE(service.Stop(), 0);
    const QStringList log = service.LogEntries();
    QCOMPARE(log.value(0), QStringLiteral("收到消息: \r\n"));
    QCOMPARE(log.value(1), QStringLiteral("返回结果: \r\n<PoliceResponse></PoliceResponse>"));
    // Four exchanges at two entries each (received text, returned result) make 8.
    QCOMPARE(log.size(), 8);
}

void TestModes::policeModeWithoutAnIntegerGender()
{
    // GenderID=abc is written before Start. The exchange gets no answer, and only the received
    // entry is logged, with no result line.
    TServiceProcess service({"InterfaceMode=2\r\n", false, true, 0});
    WriteGbkFile(service.Folder() + QStringLiteral("PoliceGuest.ini"),
                 QStringLiteral("[Guest]\r\nRoomNo=301\r\nGenderID=abc\r\n"));
    QVERIFY(service.Start(QStringLiteral("公安接口监听服务器已经启动...")));
    QCOMPARE(service.Exchange(QByteArray(1, '\0')), QByteArray(""));
    QCOMPARE(service.Stop(), 0);
    QCOMPARE(service.LogEntries(), QStringList{QStringLiteral("收到消息: \r\n")});
}

void TestModes::memberMode()
{
    TServiceProcess service({"InterfaceMode=3\r\n", false, true, 0});
    QVERIFY(service.Start(QStringLiteral("会员卡接口监听服务器已经启动...")));
    const QString read = QStringLiteral(
        "<MemberRequest type=\"ReadMemberCard\"><a/><ReadOption>1</ReadOption></MemberRequest>");
    // A read before any write fails with 500 and leaves every field empty.
    QCOMPARE(service.Exchange(Frame(read)),
             Frame(QStringLiteral(
                 "<DoorResponse><RequestID></RequestID><ResultCode>500</"
                 "ResultCode><ResultMessage>读卡失败"
                 "</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
                 "<Score></Score><Password></Password></DoorResponse>")));
    const QString write = QStringLiteral("<MemberRequest type=\"WriteMemberCard\"><a/><CardNo>12 "
                                         "34-AB</CardNo><Password>8888</Password>"
                                         "<ExpireDate>2027-12-31</ExpireDate><GuestName>张三</"
                                         "GuestName><Channel>11</Channel></MemberRequest>");
    // The write echoes the card number exactly as sent, spaces and dash included; the other fields
    // stay empty.
    QCOMPARE(service.Exchange(Frame(write)),
             Frame(QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>200</"
                                  "ResultCode><ResultMessage>写卡成功"
                                  "</ResultMessage><CardNo>12 "
                                  "34-AB</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
                                  "<Score></Score><Password></Password></DoorResponse>")));
    // The later read returns the number without its space and dash (12 34-AB becomes 1234AB), plus
    // the expiry, guest name and password from the write.
    QCOMPARE(
        service.Exchange(Frame(read)),
        Frame(QStringLiteral(
            "<DoorResponse><RequestID></RequestID><ResultCode>200</"
            "ResultCode><ResultMessage>读卡成功"
            "</ResultMessage><CardNo>1234AB</CardNo><ExpireDate>2027-12-31</ExpireDate>"
            "<GuestName>张三</GuestName><Score></Score><Password>8888</Password></DoorResponse>")));
    // In member mode a lone 0x00 is not answered, and its received entry is the last log line.
    QCOMPARE(service.Exchange(QByteArray(1, '\0')), QByteArray(""));
    QCOMPARE(service.Stop(), 0);
    const QStringList log = service.LogEntries();
    // The write line uses an ASCII comma and colon, the read line full-width ones; the test
    // matches each as it is.
    QCOMPARE(log.filter(QStringLiteral("卡号为")),
             (QStringList{QStringLiteral("写卡成功,卡号为:12 34-AB"),
                          QStringLiteral("读卡成功，卡号为：1234AB")}));
    QCOMPARE(log.last(), QStringLiteral("收到消息: \r\n"));
}

void TestModes::unknownModeRunsDoorLockAndSaysSo()
{
    // Mode 7 is unknown. The service prints a notice that it runs door-lock mode (1), directly
    // followed by the door-lock start line, and logs the notice once.
    TServiceProcess service({"InterfaceMode=7\r\n", true, true, 0});
    QVERIFY(service.Start());
    const QString notice = QStringLiteral("InterfaceMode=7 无效，按门锁接口模式(1)运行");
    QVERIFY2(TServiceProcess::ConsoleText(service.Output)
                 .contains(notice + QStringLiteral("\n门锁接口")),
             service.Output.constData());
    // A root element named a, not DoorRequest, is still answered with a 0x00-terminated
    // DoorResponse.
    const QByteArray answer = service.Exchange(Frame(QStringLiteral("<a type=\"EraseCard\"/>")));
    QVERIFY2(answer.startsWith("<DoorResponse>") &&
                 answer.endsWith(QByteArray("</DoorResponse>") + '\0'),
             answer.constData());
    QCOMPARE(service.Stop(), 0);
    QCOMPARE(service.LogEntries().count(notice), 1);
}

QTEST_GUILESS_MAIN(TestModes)
#include "tst_modes.moc"
