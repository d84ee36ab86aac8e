/*
 * Tests for the card-issue journal window. Each test makes a TProcessFixture first and then fills
 * the journal, either through the global DoorlockRecordManager or by raw SQL on the fixture's
 * database file. It then builds a TJournalForm and works it through child widgets found by object
 * name. The checks cover the grid, the result line, the export button, the written CSV file,
 * operator notifications and the fixture's log. Every filter case runs once on the plain SQLite
 * store and once through ODBC, so both ways of binding date-times must give the same rows.
 */
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "Globals.h"
#include "JournalFormUnit.h"
#include "ModalScript.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// Parses with the same Clock routine the application uses, so the test's times and the form's
// formatted cells share one format.
QDateTime At(const QString& text)
{
    return Clock::ParseDateTime(text);
}

// One journal row as a test writes it. Issued is a date-time string that At can parse, and Copy
// marks a copied card rather than a new one.
struct TCard {
    QString Issued;
    QString Room;
    QString CardNo;
    QString Guest;
    bool Copy;
    QString RegisterId;
};

// Journals the cards as the service does: the card starts at its issue and ends two days later.
void Journal(const QList<TCard>& cards)
{
    // The check-in time passed is ten minutes before issue. The grid's expected start column
    // equals the issue time, which shows the form does not display that earlier value.
    for (const TCard& card : cards)
        DoorlockRecordManager->AddIssueCardRecord(card.RegisterId, card.CardNo, card.Room, 1,
                                                  At(card.Issued), At(card.Issued).addSecs(-600),
                                                  At(card.Issued).addDays(2), card.Copy, card.Guest,
                                                  At(card.Issued));
}

// The store through the SQLite driver, or through ODBC, where date-times are bound as
// timestamps.
void UseStore(TProcessFixture& fixture, bool odbc)
{
    // For SQLite nothing changes, because the fixture's default store already uses that driver.
    // The ODBC store is reached only by rewriting the connection string and reopening.
    if (odbc) {
        SysOption->DatabaseConnection = QStringLiteral("Driver={%1};Database=%2;")
                                            .arg(SqliteOdbcDriver(), fixture.DatabasePath());
        // Needed because the connection string is read when the store opens, and the fixture
        // opened it before this call.
        fixture.ReopenStore();
    }
}

// Reads one grid column top to bottom, so the result keeps the form's order, newest first. It
// expects an item in every row of that column.
QStringList Column(TJournalForm& form, int column)
{
    const QTableWidget& grid = *FindChild<QTableWidget>(form, "RecordGrid");
    QStringList cells;
    for (int row = 0; row < grid.rowCount(); ++row)
        cells << grid.item(row, column)->text();
    return cells;
}

QString ResultLine(TJournalForm& form)
{
    return FindChild<QLabel>(form, "lblResult")->text();
}

// The date checkbox is ticked only when from is non-empty, and only then are the pickers set. An
// empty from therefore searches all days whatever to holds.
void Search(TJournalForm& form, const QString& room, const QString& guest, const QString& from,
            const QString& to)
{
    FindChild<QLineEdit>(form, "RoomKeyTxt")->setText(room);
    FindChild<QLineEdit>(form, "GuestNameTxt")->setText(guest);
    FindChild<QCheckBox>(form, "DateFilterCheckBox")->setChecked(!from.isEmpty());
    if (!from.isEmpty()) {
        FindChild<QDateEdit>(form, "FromDatePicker")->setDate(QDate::fromString(from, Qt::ISODate));
        FindChild<QDateEdit>(form, "ToDatePicker")->setDate(QDate::fromString(to, Qt::ISODate));
    }
    // The search runs on the button click, so the text and date fields must be filled before it.
    FindChild<QPushButton>(form, "SearchBtn")->click();
}

} // namespace

class TestJournalForm : public QObject {
    Q_OBJECT
private slots:
    void windowAsDrawn();
    void filters_data();
    void filters();
    void rowLimit_data();
    void rowLimit();
    void exportWritesTheShownRows();
    void noJournal_data();
    void noJournal();
    void unreadableJournalSaysWhy();
};

void TestJournalForm::windowAsDrawn()
{
    TProcessFixture fixture;
    // Issued at 14:57:23, so the end column must read two days later at the same second.
    Journal({{"2008-05-01 14:57:23", "A3301", "1000", "张三", true, "R001"}});
    TJournalForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("发卡记录"));
    QStringList header;
    const QTableWidget& grid = *FindChild<QTableWidget>(form, "RecordGrid");
    for (int column = 0; column < grid.columnCount(); ++column)
        header << grid.horizontalHeaderItem(column)->text();
    QCOMPARE(header, (QStringList{"发卡时间", "房间", "卡号", "客人姓名", "卡开始时间",
                                  "卡结束时间", "新卡/复制卡", "登记号"}));
    QCOMPARE(grid.rowCount(), 1);
    QStringList row;
    for (int column = 0; column < grid.columnCount(); ++column)
        row << grid.item(0, column)->text();
    // The last but one cell shows the copy flag as text, and true maps to the copy-card label.
    QCOMPARE(row, (QStringList{"2008-05-01 14:57:23", "A3301", "1000", "张三",
                               "2008-05-01 14:57:23", "2008-05-03 14:57:23", "复制卡", "R001"}));
    QCOMPARE(ResultLine(form), QStringLiteral("共 1 条发卡记录。"));
    QCOMPARE(FindChild<QPushButton>(form, "ExportBtn")->text(), QStringLiteral("导出CSV"));

    // The days apply only when asked for.
    QVERIFY(!FindChild<QDateEdit>(form, "FromDatePicker")->isEnabled());
    // Ticking the box enables both pickers at once, with no search needed.
    FindChild<QCheckBox>(form, "DateFilterCheckBox")->setChecked(true);
    QVERIFY(FindChild<QDateEdit>(form, "FromDatePicker")->isEnabled());
    QVERIFY(FindChild<QDateEdit>(form, "ToDatePicker")->isEnabled());
}

void TestJournalForm::filters_data()
{
    QTest::addColumn<bool>("odbc");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("guest");
    QTest::addColumn<QString>("from"); // empty: no days
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("cardNos"); // as shown, newest first
    // Seeds for filters: 1000 and 1001 (A3301, 05-01), 1002 (A3302, 05-02 23:59:59), 1003 (B1_01,
    // 05-03 00:00:00) and 0 (B1201, 05-04).
    for (const bool odbc : {false, true}) {
        const char* store = odbc ? "odbc" : "sqlite";
        QTest::addRow("%s: everything", store)
            << odbc << ""
            << ""
            << ""
            << "" << QStringList{"0", "1003", "1002", "1001", "1000"};
        QTest::addRow("%s: part of the room", store) << odbc << "330"
                                                     << ""
                                                     << ""
                                                     << "" << QStringList{"1002", "1001", "1000"};
        // Lower-case b1 finds B1201 and B1_01, so room matching ignores case.
        QTest::addRow("%s: room in small letters", store) << odbc << "b1"
                                                          << ""
                                                          << ""
                                                          << "" << QStringList{"0", "1003"};
        // If the underscore were a SQL wildcard, 1_0 would also match the 120 in B1201. Only B1_01
        // must come back, so the text must be matched literally.
        QTest::addRow("%s: underscore as typed", store) << odbc << "1_0"
                                                        << ""
                                                        << ""
                                                        << "" << QStringList{"1003"};
        // No room contains a percent sign, so an empty result proves % is not a LIKE wildcard.
        QTest::addRow("%s: percent as typed", store) << odbc << "%"
                                                     << ""
                                                     << ""
                                                     << "" << QStringList{};
        // The quote must reach the store as data. An empty result with no logged error shows the
        // statement still ran.
        QTest::addRow("%s: quote in the room", store) << odbc << "A'"
                                                      << ""
                                                      << ""
                                                      << "" << QStringList{};
        // Matches 张三 twice and 张小明, so the name is a substring match.
        QTest::addRow("%s: part of the name", store) << odbc << ""
                                                     << "张"
                                                     << ""
                                                     << "" << QStringList{"0", "1001", "1000"};
        // From and to are the same day. 1002 at 23:59:59 is included and 1003 at 05-03 00:00:00 is
        // not, so the upper bound covers the whole end day.
        QTest::addRow("%s: one day, to its last second", store)
            << odbc << ""
            << ""
            << "2008-05-02"
            << "2008-05-02" << QStringList{"1002"};
        // The days 05-01 to 05-03 keep 1003 at midnight on the last day and drop card 0 on 05-04.
        QTest::addRow("%s: days", store)
            << odbc << ""
            << ""
            << "2008-05-01"
            << "2008-05-03" << QStringList{"1003", "1002", "1001", "1000"};
        QTest::addRow("%s: room and days", store) << odbc << "A33"
                                                  << ""
                                                  << "2008-05-02"
                                                  << "2008-05-04" << QStringList{"1002"};
        // A from date later than to gives no rows and is not swapped.
        QTest::addRow("%s: days the wrong way round", store) << odbc << ""
                                                             << ""
                                                             << "2008-05-04"
                                                             << "2008-05-01" << QStringList{};
    }
}

void TestJournalForm::filters()
{
    QFETCH(bool, odbc);
    QFETCH(QString, room);
    QFETCH(QString, guest);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, cardNos);
    // The ODBC rows need a SQLite ODBC driver. Without one they are skipped, not failed.
    if (odbc && SqliteOdbcDriver().isEmpty())
        QSKIP("no SQLite ODBC driver is installed (none is packaged for wine)");
    TProcessFixture fixture;
    UseStore(fixture, odbc);
    QVERIFY(DoorlockRecordManager->IsOpen());
    Journal({{"2008-05-01 09:15:00", "A3301", "1000", "张三", false, "R001"},
             {"2008-05-02 23:59:59", "A3302", "1002", "Li Si", false, "R002"},
             {"2008-05-01 09:20:00", "A3301", "1001", "张三", true, "R001"},
             {"2008-05-04 12:00:00", "B1201", "0", "张小明", false, "R004"},
             {"2008-05-03 00:00:00", "B1_01", "1003", "王五", false, "R003"}});
    TJournalForm form;
    Search(form, room, guest, from, to);
    QCOMPARE(Column(form, 2), cardNos);
    // The result line has two forms: a no-match message for zero rows, otherwise a count, such as
    // 3 for the part-of-the-room case.
    QCOMPARE(ResultLine(form), cardNos.isEmpty()
                                   ? QStringLiteral("没有符合条件的发卡记录。")
                                   : QStringLiteral("共 %1 条发卡记录。").arg(cardNos.size()));
    // Export is enabled only when there are rows to write.
    QCOMPARE(FindChild<QPushButton>(form, "ExportBtn")->isEnabled(), !cardNos.isEmpty());
    // An empty log shows that neither the quote nor the wildcard characters caused a store error.
    QCOMPARE(fixture.LogEntries(), QStringList());
}

void TestJournalForm::rowLimit_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("resultLine");
    QTest::addColumn<QString>("oldestShown");
    QTest::newRow("1000") << 1000 << "共 1000 条发卡记录。"
                          << "1";
    QTest::newRow("1001") << 1001 << "只显示最新的 1000 条；还有更多记录符合条件，请缩小查询范围。"
                          << "2";
}

void TestJournalForm::rowLimit()
{
    QFETCH(int, rows);
    QFETCH(QString, resultLine);
    QFETCH(QString, oldestShown);
    TProcessFixture fixture;
    // Card i issued i minutes after midnight, one statement for all of them.
    const QStringList inserted = TableRows(
        fixture.DatabasePath(),
        QStringLiteral(
            "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
            "OpratingTime) "
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
            "select 'R', i, 'A3301', 1, t, t, t, 0, 'Guest', t from "
            "(select i, datetime('2008-05-01', '+' || i || ' minutes') as t from n)")
            .arg(rows));
    // The insert is expected to yield no result rows; anything else would be an error text or
    // data.
    QCOMPARE(inserted, QStringList());
    TJournalForm form;
    const QStringList cardNos = Column(form, 2);
    // Both cases show exactly MaxRows rows. With 1000 nothing is cut. With 1001 the oldest card,
    // 1, is dropped, so the last row shown is card 2.
    QCOMPARE(cardNos.size(), TJournalForm::MaxRows);
    QCOMPARE(cardNos.first(), QString::number(rows));
    QCOMPARE(cardNos.last(), oldestShown);
    // The newest row is card rows, issued rows minutes after midnight: 1001 minutes gives
    // 2008-05-01 16:41:00.
    QCOMPARE(Column(form, 0).first(),
             Clock::FormatDateTime(At("2008-05-01 00:00").addSecs(rows * 60)));
    // Once rows are cut, the result line changes from a count to a notice about showing only the
    // newest 1000, asking for a narrower query.
    QCOMPARE(ResultLine(form), resultLine);
}

void TestJournalForm::exportWritesTheShownRows()
{
    TProcessFixture fixture;
    Journal({{"2008-05-01 09:00:00", "A3301", "1000", "张三", false, "R001"},
             {"2008-05-01 09:20:00", "A3301", "1001", "Zhang, \"Big\" San", true, "R001"},
             {"2008-05-02 10:00:00", "A3302", "1002", "Li\r\nSi", false, "R,002"},
             {"2008-05-02 11:00:00", "A3303", "1003", "=1+2", false, "R003"},
             {"2008-05-02 12:00:00", "B1201", "1004", "not shown", false, "R004"}});
    TJournalForm form;
    form.show();
    // Room filter A keeps the four A33xx cards and leaves out B1201. The guest "not shown" must
    // therefore be missing from the file, which proves export writes the shown rows only.
    Search(form, "A", "", "", "");
    const QString path = fixture.Folder() + QStringLiteral("发卡记录.csv");
    TNotificationRecorder recorder;
    // Builds a modal handler. An empty answer cancels the dialog; otherwise it types the full path
    // and accepts.
    const auto answerFileDialog = [](const QString& answer) {
        return [answer](QWidget& window) {
            auto* dialog = qobject_cast<QFileDialog*>(&window);
            QVERIFY(dialog);
            if (answer.isEmpty()) {
                dialog->reject();
                return;
            }
            // As an operator does: the whole path typed into the name field, then Save.
            FindChild<QLineEdit>(*dialog, "fileNameEdit")->setText(answer);
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    {
        // First the dialog is cancelled. The test then checks that no file appeared and no
        // notification was sent.
        TModalScript script({answerFileDialog(QString())});
        FindChild<QPushButton>(form, "ExportBtn")->click();
        // Seen names each modal window met as class and title. Exactly one file dialog, titled
        // like the export button, must appear per click.
        QCOMPARE(script.Seen, QStringList{QStringLiteral("QFileDialog:导出CSV")});
    }
    QVERIFY(!QFile::exists(path));
    QVERIFY(recorder.Entries.isEmpty());

    {
        TModalScript script({answerFileDialog(path)});
        FindChild<QPushButton>(form, "ExportBtn")->click();
        QCOMPARE(script.Seen, QStringList{QStringLiteral("QFileDialog:导出CSV")});
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Expected bytes: a UTF-8 byte order mark, then CRLF line ends and grid order, newest first.
    // Fields with commas, quotes or line breaks are quoted, with inner quotes doubled. A guest
    // starting with = gets a leading apostrophe so it stays text.
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") +
        QStringLiteral(
            "发卡时间,房间,卡号,客人姓名,卡开始时间,卡结束时间,新卡/复制卡,登记号\r\n"
            "2008-05-02 11:00:00,A3303,1003,'=1+2,2008-05-02 11:00:00,2008-05-04 11:00:00,"
            "新卡,R003\r\n"
            "2008-05-02 10:00:00,A3302,1002,\"Li\r\nSi\",2008-05-02 10:00:00,"
            "2008-05-04 10:00:00,新卡,\"R,002\"\r\n"
            "2008-05-01 09:20:00,A3301,1001,\"Zhang, \"\"Big\"\" San\",2008-05-01 09:20:00,"
            "2008-05-03 09:20:00,复制卡,R001\r\n"
            "2008-05-01 09:00:00,A3301,1000,张三,2008-05-01 09:00:00,2008-05-03 09:00:00,"
            "新卡,R001\r\n")
            .toUtf8();
    QCOMPARE(file.readAll(), expected);
    // A successful export sends exactly one information notification, giving the row count and the
    // full path.
    QCOMPARE(recorder.Entries.size(), 1);
    QCOMPARE(recorder.Entries[0].Text, QStringLiteral("已导出 4 条发卡记录到 ") + path);
    QCOMPARE(recorder.Entries[0].Icon, TNotifyIcon::Information);
}

void TestJournalForm::noJournal_data()
{
    QTest::addColumn<QString>("connection");  // empty: Client.mdb
    QTest::addColumn<QString>("shownSource"); // empty: the Client.mdb path
    QTest::newRow("no Client.mdb") << QString() << QString();
    // The shown source must keep the connection string but replace the password value with
    // asterisks, braces included.
    QTest::newRow("ODBC source that does not open")
        << "Driver={No Such Driver};Server=db.local;UID=front;PWD={s3;cret};Database=hotel"
        << "Driver={No Such Driver};Server=db.local;UID=front;PWD=***;Database=hotel";
}

void TestJournalForm::noJournal()
{
    QFETCH(QString, connection);
    QFETCH(QString, shownSource);
    // Built with false so that, as the next checks require, the store does not open and the form
    // meets a missing journal.
    TProcessFixture fixture(false);
    SysOption->DatabaseConnection = connection;
    fixture.ReopenStore();
    QVERIFY(!DoorlockRecordManager->IsOpen());
    TJournalForm form;
    // The result line names the source that failed: the database file path when no connection
    // string is set, else the masked string.
    QCOMPARE(ResultLine(form), QStringLiteral("没有发卡记录数据库：") +
                                   (shownSource.isEmpty() ? fixture.DatabasePath() : shownSource));
    QCOMPARE(FindChild<QTableWidget>(form, "RecordGrid")->rowCount(), 0);
    // With no store there is nothing to export, so the button stays disabled.
    QVERIFY(!FindChild<QPushButton>(form, "ExportBtn")->isEnabled());
}

void TestJournalForm::unreadableJournalSaysWhy()
{
    TProcessFixture fixture;
    // Dropping the table leaves the store open, so the form's query, not the open step, is what
    // fails.
    TableRows(fixture.DatabasePath(), QStringLiteral("drop table T_IssueCardRecord"));
    TJournalForm form;
    const QString line = ResultLine(form);
    // The result line must carry the driver's own error text after the fixed prefix, so the
    // operator sees the cause.
    QVERIFY2(line.startsWith(QStringLiteral("读取发卡记录失败：")) &&
                 line.contains(QStringLiteral("no such table")),
             qPrintable(line));
    QCOMPARE(FindChild<QTableWidget>(form, "RecordGrid")->rowCount(), 0);
    // Logged like every other error of the store.
    const QStringList log = fixture.LogEntries();
    // Exactly one entry is logged: the read failure, once.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(QStringLiteral("no such table")), qPrintable(log[0]));
}

QTEST_MAIN(TestJournalForm)
#include "tst_journalform.moc"
