/*
 * Tests the door-lock option dialog and the door-lock test window against a fake device with a
 * fixed clock. The option dialog maps the stored lock type to a combo box entry and writes the
 * result to the option object and its INI file only on OK. The test window derives its default
 * times from the clock and sends the card fields to the device. When asked, it also journals each
 * card and keeps the room's check-in time in the database. `Journal` and `Rooms` read those tables
 * back as rows joined by '|', so the expected values below are strings.
 */
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Globals.h"
#include "IniFile.h"
#include "LockSDKDoorlockUnit.h"
#include "OperatorNotification.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

QDateTime At(const char* text)
{
    // Uses the program's own parser, so test times are read exactly as the forms read them.
    return Clock::ParseDateTime(QString::fromLatin1(text));
}

} // namespace

class TestDoorlockForms : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Fixture = std::make_unique<TProcessFixture>();
        Device.Calls.clear();
        Device.Result = true;
        Doorlock = &Device;
        // A fixed now makes every clock-derived time predictable; for example, the test window
        // shows one hour earlier, 13:03:09, as its check-in.
        Clock::SetFixedNow(At("2008-05-06 14:03:09"));
    }
    void cleanup() { Fixture.reset(); }

    void lockTypeSelection_data();
    void lockTypeSelection();
    void lockTypeCancelStoresNothing();
    void lockSDKDeviceShowsTheLockTypeDialog();

    void testWindowOpensWithTheClock();
    void writeCard_data();
    void writeCard();
    void copyForRoomWithoutTimeAddsItEvenWhenTheWriteFails();
    void timeFieldThatIsNoDate();
    void readCardShowsTheNumberOrZero();

private:
    // Columns come in a fixed order and rows are ordered by Id, so the comparisons below depend on
    // both.
    QStringList Journal() const
    {
        return TableRows(
            Fixture->DatabasePath(),
            QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                           "CheckInTime, CheckOutTime, IsCopy, "
                           "GuestName, OpratingTime from T_IssueCardRecord order by Id"));
    }
    QStringList Rooms() const
    {
        return TableRows(Fixture->DatabasePath(),
                         QStringLiteral("select RoomNo, LastCheckInTime from T_Room"));
    }
    std::unique_ptr<TProcessFixture> Fixture;
    TFakeDoorlock Device;
};

void TestDoorlockForms::lockTypeSelection_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<int>("selected");
    // The stored value is the lock type in upper case, so "5-rf50" is stored as "5-RF50", and an
    // unknown type selects nothing and stores empty.
    QTest::addColumn<QString>("typed"); // null: press OK on what the dialog shows
    QTest::addColumn<QString>("stored");
    QTest::newRow("5-RF50") << "5-RF50" << 1 << QString() << "5-RF50";
    QTest::newRow("5-rf50") << "5-rf50" << 1 << QString() << "5-RF50";
    QTest::newRow("4-t57") << "4-t57" << 0 << QString() << "4-T57";
    QTest::newRow("unknown") << "9-Z" << -1 << QString() << "";
    QTest::newRow("typed 6-X") << "4-T57" << 0 << "6-X"
                               << "6-X";
}

void TestDoorlockForms::lockTypeSelection()
{
    QFETCH(QString, held);
    QFETCH(int, selected);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    Option->DoorLockType = held;
    TNotificationRecorder recorder;
    TOptionForm form;
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Mirel门锁接口配置"));
    auto* box = FindChild<QComboBox>(form, "DoorTypeCmb");
    QCOMPARE(box->currentIndex(), selected);
    if (selected < 0)
        QCOMPARE(box->currentText(), QString());
    // The dialog only reads the option on opening; the write happens on OK.
    QCOMPARE(Option->DoorLockType, held); // untouched until OK
    if (!typed.isNull())
        box->setEditText(typed);
    FindChild<QPushButton>(form, "OKBtn")->click();
    QCOMPARE(Option->DoorLockType, stored);
    // Reading with "none" as default tells a missing key apart from a stored empty value, as in
    // the unknown row.
    QCOMPARE(TIniFile(Option->FileName)
                 .ReadString(QStringLiteral("DoorlockOption"), QStringLiteral("DoorLockType"),
                             QStringLiteral("none")),
             stored);
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("请重新启动程序,以启用设置的参数！"));
    QCOMPARE(recorder.Entries[0].Caption, QStringLiteral("提示"));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Information);
    QVERIFY(!form.isVisible());
}

void TestDoorlockForms::lockTypeCancelStoresNothing()
{
    TNotificationRecorder recorder;
    TOptionForm form;
    form.show();
    FindChild<QComboBox>(form, "DoorTypeCmb")->setEditText(QStringLiteral("5-RF50"));
    // Escape rejects the dialog: the default "4-T57" stays, and no INI file is created at all.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QCOMPARE(Option->DoorLockType, QStringLiteral("4-T57"));
    QVERIFY(!QFile::exists(Option->FileName));
    QVERIFY(recorder.Entries.isEmpty());
}

void TestDoorlockForms::lockSDKDeviceShowsTheLockTypeDialog()
{
    InstallLockTypeDialog();
    QString shown;
    // The zero-delay timer fires inside the dialog's modal loop that `ShowOptions` enters, then
    // rejects it.
    QTimer closer; // owned here, so it never fires after this test
    closer.setSingleShot(true);
    connect(&closer, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<TOptionForm*>(QApplication::activeModalWidget())) {
            shown = form->windowTitle();
            form->reject();
        }
    });
    closer.start(0);
    TLockSDKDoorlock device;
    device.ShowOptions();
    QCOMPARE(shown, QStringLiteral("Mirel门锁接口配置"));
    // Clears the hook set by `InstallLockTypeDialog`, so later tests do not find it installed.
    TLockSDKDoorlock::LockTypeDialog = nullptr;
}

void TestDoorlockForms::testWindowOpensWithTheClock()
{
    TDoorlockTestForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("测试"));
    QCOMPARE(form.size(), QSize(599, 394));
    QCOMPARE(FindChild<QLineEdit>(form, "CheckInDateTimeTxt")->text(),
             QStringLiteral("2008-05-06 13:03:09"));
    QCOMPARE(FindChild<QLineEdit>(form, "CheckOutDateTimeTxt")->text(),
             QStringLiteral("2008-05-08 14:03:09"));
    QCOMPARE(FindChild<QCheckBox>(form, "IsCopyCheckBox")->isChecked(), false);
    QCOMPARE(FindChild<QLineEdit>(form, "CardNoTxt")->text(), QString());
}

void TestDoorlockForms::writeCard_data()
{
    QTest::addColumn<bool>("store");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("storedBefore"); // the room's time before the press, or empty
    QTest::addColumn<QString>("cardStart");
    QTest::addColumn<QString>("storedAfter");
    // Delays 10 and 30 throughout; the typed times are 2008-05-06 12:00:00 to 2008-05-08 11:00:00.
    QTest::newRow("store off: typed times exactly") << false << false << ""
                                                    << "2008-05-06 12:00:00"
                                                    << "";
    QTest::newRow("store off, copy: typed times exactly") << false << true << ""
                                                          << "2008-05-06 12:00:00"
                                                          << "";
    QTest::newRow("store on, new: the clock less the delay")
        << true << false << "2008-05-01 09:00:00"
        << "2008-05-06 13:53:09"
        << "000101|2008-05-06 13:53:09";
    QTest::newRow("store on, copy: the room's time") << true << true << "2008-05-01 09:00:00"
                                                     << "2008-05-01 09:00:00"
                                                     << "000101|2008-05-01 09:00:00";
}

void TestDoorlockForms::writeCard()
{
    QFETCH(bool, store);
    QFETCH(bool, copy);
    QFETCH(QString, storedBefore);
    QFETCH(QString, cardStart);
    QFETCH(QString, storedAfter);
    SysOption->DelayMinutes = 10;
    SysOption->DelayMinutes2 = 30;
    SysOption->UseNativeDoorlockDb = store;
    SysOption->SaveDoorlockRecord = true;
    // Seeds room 000101 with a stored time, so the copy case has one to read.
    if (!storedBefore.isEmpty())
        DoorlockRecordManager->AddRoom(QStringLiteral("000101"),
                                       Clock::ParseDateTime(storedBefore));
    TDoorlockTestForm form;
    form.show();
    FindChild<QLineEdit>(form, "CheckInDateTimeTxt")
        ->setText(QStringLiteral("2008-05-06 12:00:00"));
    // Typed without seconds; the device call shows it completed to 11:00:00.
    FindChild<QLineEdit>(form, "CheckOutDateTimeTxt")->setText(QStringLiteral("2008-05-08 11:00"));
    FindChild<QCheckBox>(form, "IsCopyCheckBox")->setChecked(copy);
    const int commits = WalCommits(Fixture->DatabasePath());
    FindChild<QPushButton>(form, "WriteCardBtn")->click();
    // Exactly one commit for the whole press, so the journal row and the room's time are stored
    // together.
    QCOMPARE(WalCommits(Fixture->DatabasePath()), commits + 1); // the card's store steps at once

    QCOMPARE(
        Device.Calls,
        QStringList{QStringLiteral("WriteCard||00|01|01|Test|%1|%1|2008-05-08 11:00:00|"
                                   "2008-05-08 11:00:00|%2|0")
                        .arg(cardStart, copy ? QStringLiteral("copy") : QStringLiteral("new"))});
    QCOMPARE(
        Journal(),
        QStringList{
            QStringLiteral("|12345678|000101|1|%1|2008-05-06 12:00:00|2008-05-08 11:00:00|%2|Test|"
                           "2008-05-06 14:03:09")
                .arg(cardStart, copy ? QStringLiteral("1") : QStringLiteral("0"))});
    // Rooms are only written when storing is on; with it off the table stays empty.
    QCOMPARE(Rooms().join(QString()), storedAfter);
}

void TestDoorlockForms::copyForRoomWithoutTimeAddsItEvenWhenTheWriteFails()
{
    SysOption->DelayMinutes = 10;
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
    // The device reports failure for every call from here on.
    Device.Result = false;
    TDoorlockTestForm form;
    FindChild<QCheckBox>(form, "IsCopyCheckBox")->setChecked(true);
    FindChild<QPushButton>(form, "WriteCardBtn")->click();
    // Even for a copy with no stored time, the room gets the clock less 10 minutes, 13:53:09,
    // although the write failed.
    QCOMPARE(Rooms(), QStringList{QStringLiteral("000101|2008-05-06 13:53:09")});
    // The failed write is still journaled, with 0 as the card number.
    QCOMPARE(Journal().value(0).section(QLatin1Char('|'), 0, 2), QStringLiteral("|0|000101"));
}

void TestDoorlockForms::timeFieldThatIsNoDate()
{
    SysOption->SaveDoorlockRecord = true;
    SysOption->UseNativeDoorlockDb = true;
    TNotificationRecorder recorder;
    TDoorlockTestForm form;
    form.show();
    FindChild<QLineEdit>(form, "CheckOutDateTimeTxt")
        ->setText(QStringLiteral("day after tomorrow"));
    FindChild<QCheckBox>(form, "IsCopyCheckBox")->setChecked(true);
    // A check-out text that cannot be parsed stops the press before any device call or storage.
    FindChild<QPushButton>(form, "WriteCardBtn")->click();
    QCOMPARE(recorder.Entries.size(), 1);
    // The error message quotes the rejected text.
    QVERIFY(recorder.Entries[0].Text.contains(QStringLiteral("day after tomorrow")));
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Error);
    QVERIFY(form.isVisible());
    QVERIFY(Device.Calls.isEmpty());
    QVERIFY(Journal().isEmpty());
    QVERIFY(Rooms().isEmpty());
}

void TestDoorlockForms::readCardShowsTheNumberOrZero()
{
    TDoorlockTestForm form;
    auto* number = FindChild<QLineEdit>(form, "CardNoTxt");
    FindChild<QPushButton>(form, "ReadCardBtn")->click();
    QCOMPARE(number->text(), QStringLiteral("12345678"));
    Device.Result = false;
    FindChild<QPushButton>(form, "ReadCardBtn")->click();
    // A failed read shows "0" rather than keeping the earlier number.
    QCOMPARE(number->text(), QStringLiteral("0"));
    FindChild<QPushButton>(form, "EraseCardBtn")->click();
    FindChild<QPushButton>(form, "OpenPortBtn")->click();
    FindChild<QPushButton>(form, "beepBtn")->click();
    FindChild<QPushButton>(form, "ClosePortBtn")->click();
    // Skipping the two ReadCard calls, each button then makes exactly one device call, in the
    // order pressed.
    QCOMPARE(Device.Calls.mid(2),
             (QStringList{QStringLiteral("EraseCard"), QStringLiteral("OpenPort"),
                          QStringLiteral("Beep"), QStringLiteral("ClosePort")}));
}

QTEST_MAIN(TestDoorlockForms)
#include "tst_doorlockforms.moc"
