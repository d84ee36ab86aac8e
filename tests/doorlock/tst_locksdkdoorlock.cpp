/*
 * Tests TLockSDKDoorlock against the encoder simulator library, which keeps its state in an INI
 * file in the executable's folder. Each test starts with that file removed and a fresh process
 * fixture whose log lines the tests compare. The device tests then read back what the simulator
 * recorded in its Last and Card sections, or plant values in its Fail and Encoder sections to
 * steer the next library call. ErrorText and CardNumberOf are checked from data tables. The last
 * two tests change the state file's modes to make the library fail.
 */
#include "Clock.h"
#include "Error.h"
#include "ExeFolder.h"
#include "Globals.h"
#include "IniFile.h"
#include "LockSDKDoorlockUnit.h"
#include "OperatorNotification.h"
#include "OptionUnit.h"
#include "TestSupport.h"
#include "Unprivileged.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

// The adapter over the encoder simulator that the build puts beside the test, as LockSDK.dll.
class TestLockSDKDoorlock : public QObject {
    Q_OBJECT
private slots:
    // Removing the state file gives every test a simulator with no state, so no card data or last
    // call carries over from an earlier test.
    void init()
    {
        QFile::remove(SimulatorFile());
        Fixture = std::make_unique<TProcessFixture>(false);
    }
    void cleanup() { Fixture.reset(); }

    void errorTexts_data();
    void errorTexts();
    void cardNumbers_data();
    void cardNumbers();
    void writeHandsOnlyRoomAndTimesToTheLibrary();
    void cardCallsBeforeOpenPortFail();
    void closePortKeepsTheLibrary();
    void encoderTakesItsTime();
    void unreadableStateIsNeverWrittenOver();
    void cardDataThatCannotBeKeptFailsTheCall();

private:
    // The simulator's state file: the tests read it, plant failures and delays in it, and change
    // its file modes.
    static QString SimulatorFile() { return ExeFolder() + QStringLiteral("LockSDK-sim.ini"); }
    static QString Simulator(const QString& section, const QString& key)
    {
        // A new TIniFile is opened on each call, so whatever the library wrote since the last read
        // is seen. A missing key gives the QString() default.
        return TIniFile(SimulatorFile()).ReadString(section, key, QString());
    }
    std::unique_ptr<TProcessFixture> Fixture;
};

void TestLockSDKDoorlock::errorTexts_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    const char* texts[] = {
        "没有检测到有效的卡片!", "没有检测到发卡机!", "这是无效的卡片!", "卡的类型不符!",
        "卡读写错误!",           "串口未打开!",       "数据提取完毕!",   "系统存取错误!",
        "不支持该操作命令!",     "其他错误!"};
    // Only 1 counts as success; -1 down to -10 take the ten table texts in order, so -1 is
    // texts[0] and -10 is texts[9].
    QTest::newRow("1") << 1 << QStringLiteral("操作成功");
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%d", -1 - i) << -1 - i << QString::fromUtf8(texts[i]);
    // 0, 2 and -11 lie just outside the known codes and 100 lies well outside; each falls to the
    // one generic text.
    for (int other : {0, 2, -11, 100})
        QTest::addRow("%d", other) << other << QStringLiteral("其他未定义错误!");
}

void TestLockSDKDoorlock::errorTexts()
{
    QFETCH(int, result);
    QFETCH(QString, text);
    QCOMPARE(TLockSDKDoorlock::ErrorText(result), text);
}

void TestLockSDKDoorlock::cardNumbers_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("number"); // -1: conversion error
    // The expected numbers come from at most the first eight hex digits: "000003E8" is 3×256 +
    // 14×16 + 8 = 1000, and the trailing "4E5F" has no effect. "12AB" is shorter and is read whole
    // as 4779.
    QTest::newRow("000003E84E5F") << QByteArray("000003E84E5F") << qint64(1000);
    QTest::newRow("ffffffff") << QByteArray("ffffffff") << qint64(4294967295LL);
    QTest::newRow("12AB") << QByteArray("12AB") << qint64(4779);
    // A non-hex character within the first eight digits, a leading minus sign, and empty data are
    // all expected to throw EConvertError.
    QTest::newRow("not hexadecimal") << QByteArray("0000G3E8") << qint64(-1);
    QTest::newRow("sign") << QByteArray("-0003E8") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void TestLockSDKDoorlock::cardNumbers()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, number);
    // A negative expected number selects the exception branch, since no valid card number is
    // negative.
    if (number < 0)
        QVERIFY_THROWS_EXCEPTION(EConvertError, TLockSDKDoorlock::CardNumberOf(data));
    else
        QCOMPARE(TLockSDKDoorlock::CardNumberOf(data), number);
}

void TestLockSDKDoorlock::writeHandsOnlyRoomAndTimesToTheLibrary()
{
    TLockSDKDoorlock device;
    QVERIFY(device.OpenPort());
    qint64 cardNo = 0;
    const QDateTime in = Clock::ParseDateTime(QStringLiteral("2008-05-06 14:03:09"));
    const QDateTime out = Clock::ParseDateTime(QStringLiteral("2008-05-08 12:00:00"));
    // The arguments are register, building, floor, room, guest name, the two start times, the two
    // end times, the copy flag and the card number out. The Last section shows that the room and
    // check-in time reach the library.
    QVERIFY(device.WriteCard(QString(), QStringLiteral("00"), QStringLiteral("01"),
                             QStringLiteral("01"), QStringLiteral("Test"), in, in, out, out, false,
                             cardNo));
    QCOMPARE(cardNo, 1000);
    QCOMPARE(Simulator(QStringLiteral("Last"), QStringLiteral("Room")), QStringLiteral("01"));
    QCOMPARE(Simulator(QStringLiteral("Last"), QStringLiteral("CheckIn")),
             QStringLiteral("2008-05-06 14:03:09"));
    // The middle log line carries the raw card data the library returned, so its expected text is
    // built from the Data key that the simulator stored.
    const QString data = Simulator(QStringLiteral("Card"), QStringLiteral("Data"));
    QCOMPARE(Fixture->LogEntries(),
             (QStringList{QStringLiteral("串口打开成功"), QStringLiteral("rom=") + data,
                          QStringLiteral("写卡成功，卡号: 1000")}));
    // A failed write leaves the caller's number as it was.
    TIniFile(SimulatorFile())
        .WriteString(QStringLiteral("Fail"), QStringLiteral("TP_MakeGuestCard"),
                     QStringLiteral("-5"));
    // -5 planted under Fail makes the next TP_MakeGuestCard return -5, which ErrorText maps to
    // texts[4]. That text ends the failure log line checked below.
    qint64 untouched = 0;
    QVERIFY(!device.WriteCard(QString(), {}, {}, QStringLiteral("01"), {}, in, in, out, out, false,
                              untouched));
    QCOMPARE(untouched, 0);
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("发卡失败，错误原因：卡读写错误!"));
}

void TestLockSDKDoorlock::cardCallsBeforeOpenPortFail()
{
    TLockSDKDoorlock device;
    // No library is loaded before OpenPort.
    QCOMPARE(device.LibraryState(), TLockSDKDoorlock::NotOpened);
    qint64 cardNo = 0;
    // Both card calls fail without calling the library, so cardNo keeps its 0 and the simulator
    // never creates its state file.
    QVERIFY(!device.ReadCard(cardNo));
    QVERIFY(!device.EraseCard());
    QCOMPARE(cardNo, 0);
    QVERIFY(!QFile::exists(SimulatorFile())); // the library was never called
}

void TestLockSDKDoorlock::closePortKeepsTheLibrary()
{
    TLockSDKDoorlock device;
    QVERIFY(device.OpenPort());
    QCOMPARE(device.LibraryState(), TLockSDKDoorlock::Loaded);
    // A second ClosePort also succeeds. The library stays loaded, so EraseCard afterwards still
    // reaches TP_CancelCard.
    QVERIFY(device.ClosePort());
    QVERIFY(device.ClosePort());
    QVERIFY(device.EraseCard());
    QCOMPARE(Simulator(QStringLiteral("Last"), QStringLiteral("Call")),
             QStringLiteral("TP_CancelCard"));
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("销卡成功"));
    // The lock type held at the moment of OpenPort is the one configured.
    Option->DoorLockType = QStringLiteral("5-RF50");
    QVERIFY(device.OpenPort());
    // OpenPort reads Option->DoorLockType again when it runs, and the simulator records only the
    // part before the dash, "5".
    QCOMPARE(Simulator(QStringLiteral("Last"), QStringLiteral("LockType")), QStringLiteral("5"));
}

// [Encoder] DelayMs makes every export take that long, as a real encoder does.
void TestLockSDKDoorlock::encoderTakesItsTime()
{
    TLockSDKDoorlock device;
    QVERIFY(device.OpenPort());
    // The delay is written after OpenPort and still governs the next export.
    TIniFile(SimulatorFile())
        .WriteString(QStringLiteral("Encoder"), QStringLiteral("DelayMs"), QStringLiteral("300"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(device.EraseCard());
    // The message prints the measured time when the check fails.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
}

// A state file the simulator cannot read is never written over: the card call fails as a
// system access error and every key of the file stays.
void TestLockSDKDoorlock::unreadableStateIsNeverWrittenOver()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes of a Unix file system");
#endif
    TLockSDKDoorlock device;
    QVERIFY(device.OpenPort());
    TIniFile(SimulatorFile())
        .WriteString(QStringLiteral("Card"), QStringLiteral("NextCardNo"), QStringLiteral("2000"));
    QFile file(SimulatorFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // With only WriteOwner set, the owner can no longer read the file. Root could still read it,
    // so the call runs with root's rights given up.
    QFile::setPermissions(SimulatorFile(), QFile::WriteOwner);
    bool written = true;
    const bool ran = RunUnprivileged([&] {
        const QDateTime in = Clock::ParseDateTime(QStringLiteral("2008-05-06 14:00:00"));
        qint64 cardNo = 0;
        written = device.WriteCard(QString(), {}, {}, QStringLiteral("01"), {}, in, in, in, in,
                                   false, cardNo);
    });
    // The modes are restored before the skip, so the file stays readable for later tests whether
    // or not the call ran.
    QFile::setPermissions(SimulatorFile(), QFile::ReadOwner | QFile::WriteOwner);
    if (!ran)
        QSKIP("root's rights over files could not be given up");
    QVERIFY(!written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte-for-byte equality shows that the failed call wrote nothing back.
    QCOMPARE(file.readAll(), before);
    // The system access error is the eighth table text, the one for -8.
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("发卡失败，错误原因：系统存取错误!"));
}

// Erasing the card changes nothing the second time, but the erased card data must still be kept:
// a state file marked read-only fails the call as a system access error.
void TestLockSDKDoorlock::cardDataThatCannotBeKeptFailsTheCall()
{
    TLockSDKDoorlock device;
    QVERIFY(device.OpenPort());
    QVERIFY(device.EraseCard());
    QFile::setPermissions(SimulatorFile(), QFile::ReadOwner);
    const bool erased = device.EraseCard();
    // The modes are restored before QVERIFY, which would otherwise return early on failure and
    // leave the file read-only.
    QFile::setPermissions(SimulatorFile(), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!erased);
    QCOMPARE(Fixture->LogEntries().last(), QStringLiteral("销卡失败，错误原因：系统存取错误!"));
}

QTEST_GUILESS_MAIN(TestLockSDKDoorlock)
#include "tst_locksdkdoorlock.moc"
