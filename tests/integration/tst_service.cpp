/*
 * Drives the door-lock interface through TServiceProcess. Each test writes Option.ini text, may
 * preset the card encoder simulator's INI values with WriteSimulator, starts the service,
 * exchanges 0x00-terminated messages over TCP and stops the service. It then checks the answers,
 * the simulator values, the log entries, the Client.mdb journal or the console text. Data tables
 * feed the framing, half-close, encoder-answer and lock-type cases. The other tests cover the
 * process itself: a single running instance, an unusable lock folder, a port in use, and an
 * interrupt.
 */
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

QString Response(const QString& code, const QString& message, qint64 cardNo)
{
    return DoorResponse(code, message, cardNo);
}

const QString ReadCard = QStringLiteral("<DoorRequest type=\"ReadCard\"/>");
const QString EraseCard = QStringLiteral("<DoorRequest type=\"EraseCard\"/>");
// The framed answer every successful EraseCard gets here: code 200, a message with a trailing
// space, and card number 0.
const QByteArray Erased = Frame(Response(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0));

// Issues a card for building A, floor 3, room 301, from 2008-05-01 14:00:00 to 2008-05-03
// 12:00:00, not as a copy. The journal stores the room as A3301.
const QString WorkedExample = QStringLiteral(
    "<DoorRequest "
    "type=\"IssueCard\"><RequestID/><RegisterId>R001</RegisterId><BuildingCode>A</BuildingCode>"
    "<FloorCode>3</FloorCode><RoomNo>301</RoomNo><GuestName>张三</"
    "GuestName><CheckInDate>2008-05-01</CheckInDate>"
    "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2008-05-03</"
    "CheckOutDate><CheckOutTime>12:00:00</CheckOutTime>"
    "<IsCopy>False</IsCopy></DoorRequest>");

} // namespace

class TestService : public QObject {
    Q_OBJECT
private slots:
    void issueReadEraseThroughTheSimulator();
    void framing_data();
    void framing();
    void secondRequestOnOneConnectionIsNeverRead();
    void halfClosedPeerGetsTheAnswer_data();
    void halfClosedPeerGetsTheAnswer();
    void silentClientIsCutOff();
    void refusedPeerNeverReachesTheHandler();
    void encoderAnswers_data();
    void encoderAnswers();
    void lockTypeReachesTheEncoder_data();
    void lockTypeReachesTheEncoder();
    void missingLibraryStillServes();
    void secondInstanceExitsAndFirstKeepsServing();
    void guardThatCannotBeCreatedFailsTheStart();
    void portInUseIsReported();
    void interruptStopsTheService();
};

void TestService::issueReadEraseThroughTheSimulator()
{
    // SaveDoorlockRecord=1 journals to Client.mdb. With no DoorLockType set, the encoder receives
    // LockType 4.
    TServiceProcess service({"[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("LockType")),
             QStringLiteral("4"));

    // The first card issued gets number 1000.
    QCOMPARE(service.Exchange(Frame(WorkedExample)),
             Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"), 1000)));
    const QString data = service.ReadSimulator(QStringLiteral("Card"), QStringLiteral("Data"));
    // 1000 is 0x3E8, so the card data starts with the number as eight hex digits, 000003E8, and is
    // 12 characters long.
    QVERIFY2(data.startsWith(QStringLiteral("000003E8")) && data.size() == 12, qPrintable(data));
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("Room")),
             QStringLiteral("301"));
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("CheckIn")),
             QStringLiteral("2008-05-01 14:00:00"));
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("CheckOut")),
             QStringLiteral("2008-05-03 12:00:00"));
    const QStringList journal =
        TableRows(service.Folder() + QStringLiteral("Client.mdb"),
                  QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                 "CheckInTime, CheckOutTime, IsCopy, GuestName "
                                 "from T_IssueCardRecord"));
    // A3301 joins BuildingCode A, FloorCode 3 and RoomNo 301. IsCopy False is stored as 0, and for
    // a new card LastCheckInTime equals CheckInTime.
    QCOMPARE(journal,
             QStringList{QStringLiteral("R001|1000|A3301|1|2008-05-01 14:00:00|2008-05-01 14:00:00|"
                                        "2008-05-03 12:00:00|0|张三")});

    QCOMPARE(service.Exchange(Frame(ReadCard)),
             Frame(Response(QStringLiteral("200"), QStringLiteral("读卡成功"), 1000)));
    // The erase answer has card 0 and a trailing space in its message; the matching log line has
    // no space.
    QCOMPARE(service.Exchange(Frame(QStringLiteral("<DoorRequest type=\"EraseCard\"/>"))),
             Frame(Response(QStringLiteral("200"), QStringLiteral("注销卡成功 "), 0)));
    QCOMPARE(service.Stop(), 0);
    // The serial port is reported once at start. Each exchange then logs its received text, the
    // operation line, the device lines, its result and the closing line; the erase has no rom=
    // line.
    QCOMPARE(
        service.LogEntries(),
        QStringList({QStringLiteral("串口打开成功"),
                     QStringLiteral("收到消息: \r\n") + WorkedExample, QStringLiteral("执行操作->"),
                     QStringLiteral("rom=") + data, QStringLiteral("写卡成功，卡号: 1000"),
                     QStringLiteral("房间(301)发卡成功"), QStringLiteral("完成一次操作"),
                     QStringLiteral("收到消息: \r\n") + ReadCard, QStringLiteral("执行操作->"),
                     QStringLiteral("rom=") + data, QStringLiteral("读卡成功: 1000"),
                     QStringLiteral("读卡成功，卡号为：1000"), QStringLiteral("完成一次操作"),
                     QStringLiteral("收到消息: \r\n<DoorRequest type=\"EraseCard\"/>"),
                     QStringLiteral("执行操作->"), QStringLiteral("销卡成功"),
                     QStringLiteral("注销卡成功"), QStringLiteral("完成一次操作")}));
    // Only the start and stop lines reach the console.
    QCOMPARE(TServiceProcess::ConsoleText(service.Output),
             QStringLiteral("门锁接口监听服务器已经启动...\n接口监听服务器已经停止。\n"));
}

void TestService::framing_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("log"); // what the handler logged

    // Pads a real EraseCard with an XML comment to exactly 16384 bytes: 31 bytes of request plus
    // "<!--" make 35, then 16346 x characters, then "-->". Followed by 0x00, that body is
    // accepted.
    QByteArray exact = EraseCard.toUtf8() + "<!--";
    exact += QByteArray(16384 - exact.size() - 3, 'x') + "-->";
    QTest::newRow("16384 bytes") << exact + QByteArray(1, '\0') << true
                                 << QStringList{QStringLiteral("收到消息: \r\n") +
                                                QString::fromLatin1(exact)};
    // 16385 bytes with no terminator are cut off before anything is logged.
    QTest::newRow("16385 bytes without 0x00") << QByteArray(16385, 'x') << false << QStringList();
    // A lone 0x00 is logged as an empty message and gets no answer.
    QTest::newRow("lone 0x00") << QByteArray(1, '\0') << false
                               << QStringList{QStringLiteral("收到消息: \r\n")};
    // A CR LF before the 0x00 is kept in the logged text.
    QTest::newRow("CR LF kept") << Frame(EraseCard + QStringLiteral("\r\n")) << true
                                << QStringList{QStringLiteral("收到消息: \r\n") + EraseCard +
                                               QStringLiteral("\r\n")};
    // The length 25 includes the literal's own 0x00. A lone 0xC3 byte is not valid UTF-8, so the
    // message is logged as empty and is not answered.
    QTest::newRow("invalid UTF-8")
        << QByteArray("<a type=\"ReadCard\">\xC3</a>", 25) + QByteArray(1, '\0') << false
        << QStringList{QStringLiteral("收到消息: \r\n")};
    // A connection closed before any 0x00 logs nothing.
    QTest::newRow("closed before 0x00")
        << QByteArray("<a type=\"ReadCard\"/>") << false << QStringList();
    QTest::newRow("nothing sent") << QByteArray() << false << QStringList();
}

void TestService::framing()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, answered);
    QFETCH(QStringList, log);
    // A two-second request timeout keeps short the rows that never send a 0x00.
    TServiceProcess service({"[SysOption]\r\nRequestTimeoutSeconds=2\r\n", true, true, 0});
    QVERIFY(service.Start());
    const QByteArray answer = service.Exchange(sent);
    // Every row must yield a non-null answer; rows without a reply must give an empty one.
    QVERIFY(!answer.isNull());
    if (answered)
        QVERIFY2(answer.endsWith(QByteArray("</DoorResponse>") + '\0') && answer.count('\0') == 1,
                 answer.constData());
    else
        QCOMPARE(answer, QByteArray(""));
    QCOMPARE(service.Stop(), 0);
    QStringList received = service.LogEntries().filter(QStringLiteral("收到消息"));
    QCOMPARE(received, log);
}

void TestService::secondRequestOnOneConnectionIsNeverRead()
{
    TServiceProcess service;
    QVERIFY(service.Start());
    // Two framed requests arrive in one write; only the first is answered and logged.
    const QByteArray answer = service.Exchange(Frame(EraseCard) + Frame(WorkedExample));
    QCOMPARE(answer, Erased);
    QCOMPARE(service.Stop(), 0);
    QCOMPARE(service.LogEntries().filter(QStringLiteral("收到消息")).size(), 1);
}

void TestService::halfClosedPeerGetsTheAnswer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("cardData"); // card number on the encoder afterwards
    QTest::newRow("IssueCard") << WorkedExample
                               << Frame(Response(QStringLiteral("200"), QStringLiteral("发卡成功"),
                                                 1000))
                               << QStringLiteral("000003E8");
    QTest::newRow("EraseCard") << EraseCard << Erased << QString();
}

void TestService::halfClosedPeerGetsTheAnswer()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, cardData);
    TServiceProcess service;
    // Presetting the data to 00000001 makes both rows show a change: the issue leaves 000003E8,
    // and the erase leaves no data, whose left(8) equals the empty QString.
    service.WriteSimulator(QStringLiteral("Card"), QStringLiteral("Data"),
                           QStringLiteral("00000001"));
    QVERIFY(service.Start());
    // The PMS shuts down its sending side right after the 0x00, then waits for the answer.
    QCOMPARE(service.Exchange(Frame(request), QHostAddress(), /*halfClose=*/true), answer);
    QCOMPARE(service.Stop(), 0);
    QCOMPARE(service.ReadSimulator(QStringLiteral("Card"), QStringLiteral("Data")).left(8),
             cardData);
    // One completed operation shows the request ran to its end despite the half-close.
    QCOMPARE(service.LogEntries().filter(QStringLiteral("完成一次操作")).size(), 1);
}

void TestService::silentClientIsCutOff()
{
    // With a one-second timeout, a client that never sends 0x00 is dropped.
    TServiceProcess service({"[SysOption]\r\nRequestTimeoutSeconds=1\r\n", true, true, 0});
    QVERIFY(service.Start());
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(service.Port));
    QVERIFY(silent.waitForConnected(5000));
    silent.write("<a type=\"ReadCard\"/>"); // and never the 0x00
    // The service closes the connection within five seconds without sending a byte.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(silent.readAll(), QByteArray());
    QCOMPARE(service.Stop(), 0);
    // The cut-off text is never logged as received.
    QVERIFY(service.LogEntries().filter(QStringLiteral("收到消息")).isEmpty());
}

void TestService::refusedPeerNeverReachesTheHandler()
{
    TServiceProcess service(
        {"[SysOption]\r\nAllowedClients=127.0.0.1, 10.0.0.0/8\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(EraseCard), QHostAddress(QStringLiteral("127.0.0.2"))),
             QByteArray(""));
    QCOMPARE(service.Exchange(Frame(EraseCard), QHostAddress(QStringLiteral("127.0.0.1"))), Erased);
    QCOMPARE(service.Stop(), 0);
    const QStringList log = service.LogEntries();
    QCOMPARE(log.filter(QStringLiteral("127.0.0.2")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("收到消息")).size(), 1);
}

void TestService::encoderAnswers_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QStringList>("simulator"); // section, key, value triples
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: none
    QTest::addColumn<QStringList>("deviceLines");

    const QString issue = WorkedExample;
    const QString erase = QStringLiteral("<a type=\"EraseCard\"/>");
    // The encoder's -5 from TP_MakeGuestCard gives a 500 issue failure and one line naming the
    // error reason.
    QTest::newRow("write answers -5")
        << QByteArray() << QStringList{"Fail", "TP_MakeGuestCard", "-5"} << issue
        << Frame(Response("500", "发卡失败", 0)) << QStringList{"发卡失败，错误原因：卡读写错误!"};
    // The simulator's file cannot make an export answer 0; 2 falls in the same "undefined" row.
    QTest::newRow("cancel answers 2") << QByteArray() << QStringList{"Fail", "TP_CancelCard", "2"}
                                      << erase << Frame(Response("500", "注销卡失败 ", 0))
                                      << QStringList{"销卡失败，错误原因：其他未定义错误!"};
    QTest::newRow("no card") << QByteArray() << QStringList{"Card", "Present", "0"} << ReadCard
                             << Frame(Response("500", "读卡失败", 0))
                             << QStringList{"读卡失败，错误原因：没有检测到有效的卡片!"};
    QTest::newRow("no encoder") << QByteArray() << QStringList{"Encoder", "Connected", "0"}
                                << ReadCard << Frame(Response("500", "读卡失败", 0))
                                << QStringList{"读卡失败，错误原因：没有检测到发卡机!"};
    // ffffffff reads as the unsigned 32-bit value 4294967295, not as -1.
    QTest::newRow("ffffffff") << QByteArray() << QStringList{"Card", "Data", "ffffffff"} << ReadCard
                              << Frame(Response("200", "读卡成功", 4294967295LL))
                              << QStringList{"rom=ffffffff", "读卡成功: 4294967295"};
    // Data shorter than eight digits is still read as hex: 0x12AB is 4779.
    QTest::newRow("short data 12AB")
        << QByteArray() << QStringList{"Card", "Data", "12AB"} << ReadCard
        << Frame(Response("200", "读卡成功", 4779)) << QStringList{"rom=12AB", "读卡成功: 4779"};
    // When the data cannot form a card number, there is no answer and the rom= line is the only
    // device line.
    QTest::newRow("data not hexadecimal")
        << QByteArray() << QStringList{"Card", "Data", "XYZ00001"} << ReadCard << QByteArray()
        << QStringList{"rom=XYZ00001"};
    QTest::newRow("empty data") << QByteArray() << QStringList{"Card", "Data", ""} << ReadCard
                                << QByteArray() << QStringList{"rom="};
}

void TestService::encoderAnswers()
{
    QFETCH(QByteArray, options);
    QFETCH(QStringList, simulator);
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, deviceLines);
    TServiceProcess service({options, true, true, 0});
    service.WriteSimulator(simulator[0], simulator[1], simulator[2]);
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(request)), answer.isEmpty() ? QByteArray("") : answer);
    QCOMPARE(service.Stop(), 0);
    const QStringList log = service.LogEntries();
    // Device lines start right after the operation entry. If that entry is missing, indexOf gives
    // -1 and the slice starts at 0.
    const int from = int(log.indexOf(QStringLiteral("执行操作->"))) + 1;
    QCOMPARE(log.mid(from, deviceLines.size()), deviceLines);
    // A card number that cannot be formed ends the exchange: no closing line.
    QCOMPARE(log.contains(QStringLiteral("完成一次操作")), !answer.isEmpty());
}

void TestService::lockTypeReachesTheEncoder_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("lockType");
    // 4-T57 gives 4. The lower-case 4-t57 gives 5, so the match is case-sensitive. An empty value
    // also gives 5, while an absent key gives 4.
    QTest::newRow("4-T57") << QByteArray("4-T57") << "4";
    QTest::newRow("4-t57") << QByteArray("4-t57") << "5";
    QTest::newRow("5-RF50") << QByteArray("5-RF50") << "5";
    QTest::newRow("empty") << QByteArray("") << "5";
}

void TestService::lockTypeReachesTheEncoder()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, lockType);
    TServiceProcess service({"[DoorlockOption]\r\nDoorLockType=" + type + "\r\n", true, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.ReadSimulator(QStringLiteral("Last"), QStringLiteral("LockType")), lockType);
    QCOMPARE(service.Stop(), 0);
}

void TestService::missingLibraryStillServes()
{
    // The service still starts and answers. The issue fails with 500 and card 0, and stderr names
    // LockSDK.dll in the service folder with native separators.
    TServiceProcess service({QByteArray(), false, true, 0});
    QVERIFY(service.Start());
    QCOMPARE(service.Exchange(Frame(WorkedExample)),
             Frame(Response(QStringLiteral("500"), QStringLiteral("发卡失败"), 0)));
    QCOMPARE(service.Stop(), 0);
    const QString errors = QString::fromUtf8(service.Process.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("没有找到DLL文件: ") +
                             QDir::toNativeSeparators(service.Folder()) +
                             QStringLiteral("LockSDK.dll")),
             qPrintable(errors));
}

void TestService::secondInstanceExitsAndFirstKeepsServing()
{
    TServiceProcess first;
    QVERIFY(first.Start());
    TServiceProcess second;
    // The second process uses the first one's guard. It is started directly because it is expected
    // to exit, not to serve.
    second.ShareGuardWith(first);
    second.Process.start();
    QVERIFY(second.Process.waitForFinished(10000));
    // The refused instance exits with code 0, reports that the program is already running, and
    // never prints a listening line.
    QCOMPARE(second.Process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(second.Process.readAllStandardError())
                .contains(QStringLiteral("程序已经在运行!")));
    QVERIFY(!QString::fromUtf8(second.Process.readAllStandardOutput())
                 .contains(QStringLiteral("监听")));
    // The first instance keeps answering after the second has exited.
    QCOMPARE(first.Exchange(Frame(EraseCard)), Erased);
    QCOMPARE(first.Stop(), 0);
}

// A lock folder that other users can write into (here the runtime folder) is refused: the
// service says so and exits non-zero, so that its supervisor sees the failure and retries.
void TestService::guardThatCannotBeCreatedFailsTheStart()
{
#ifndef Q_OS_UNIX
    QSKIP("the lock folder of Unix systems");
#endif
    QTemporaryDir runtime;
    // 0x7777 sets every QFileDevice read, write and execute flag for owner, user, group and other.
    QFile::setPermissions(runtime.path(), QFile::Permissions(0x7777));
    TServiceProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_RUNTIME_DIR points the service's lock folder at the open directory.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    service.Process.setProcessEnvironment(environment);
    service.Process.start();
    QVERIFY(service.Process.waitForFinished(10000));
    QCOMPARE(service.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.Process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(service.Process.readAllStandardError())
                .contains(QStringLiteral("创建互斥对象失败!")));
    QVERIFY(!QString::fromUtf8(service.Process.readAllStandardOutput())
                 .contains(QStringLiteral("监听")));
}

void TestService::portInUseIsReported()
{
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which holder keeps bound. The service is given that
    // same port in its fourth field.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    TServiceProcess service({QByteArray(), true, true, holder.serverPort()});
    service.Process.start();
    QVERIFY(service.Process.waitForFinished(10000));
    // The bind failure ends the process with a non-zero code and Qt's address-in-use message on
    // stderr.
    QVERIFY(service.Process.exitCode() != 0);
    QVERIFY(QString::fromUtf8(service.Process.readAllStandardError())
                .contains(
                    QStringLiteral("Could not bind socket. Address and port are already in use.")));
}

// Ctrl+C at the console: SIGINT here; on Windows a console event (Ctrl+Break, which reaches one
// process group; Ctrl+C, a console close, log-off and shut-down take the same handler).
void TestService::interruptStopsTheService()
{
    TServiceProcess service;
#ifdef Q_OS_WIN
    // The service shares this test's console, in a process group of its own.
    if (!GetConsoleWindow())
        AllocConsole();
    // CREATE_NEW_PROCESS_GROUP makes the service's process id a group id that
    // GenerateConsoleCtrlEvent can target alone. Clearing CREATE_NO_WINDOW keeps the service on
    // this console.
    service.Process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags = (args->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_PROCESS_GROUP;
    });
#endif
    QVERIFY(service.Start());
#ifdef Q_OS_WIN
    // Wine delivers no console events between processes (GenerateConsoleCtrlEvent fails there).
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(service.Process.processId())))
        QSKIP(qPrintable(
            QStringLiteral("this system sends no console events (error %1)").arg(GetLastError())));
#else
    // kill returns 0 once the signal has been sent.
    QCOMPARE(::kill(pid_t(service.Process.processId()), SIGINT), 0);
#endif
    QVERIFY(service.Process.waitForFinished(10000));
    // A handled interrupt ends with a normal exit and code 0.
    QCOMPARE(service.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.Process.exitCode(), 0);
    // Appends the output left after start to Output, so the stop line can be checked.
    service.Output += service.Process.readAllStandardOutput();
    QVERIFY2(TServiceProcess::ConsoleText(service.Output)
                 .endsWith(QStringLiteral("接口监听服务器已经停止。\n")),
             service.Output.constData());
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
