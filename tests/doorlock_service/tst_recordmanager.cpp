#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "Globals.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

QDateTime At(const char* text)
{
    return Clock::ParseDateTime(QString::fromLatin1(text));
}

// The SQLite ODBC driver by the name its set-up registers: unixODBC's "SQLite3" on Linux,
// "SQLite3 ODBC Driver" on Windows; empty when Windows has none.
QString SqliteOdbcDriver()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("SQLite3 ODBC Driver");
    const QSettings drivers(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers"),
        QSettings::NativeFormat);
    return drivers.contains(name) ? name : QString();
#else
    return QStringLiteral("SQLite3");
#endif
}

} // namespace

class TestRecordManager : public QObject {
    Q_OBJECT
private slots:
    void storeOperations_data();
    void storeOperations();
    void nullTimeReadsAsNoTime();
    void unopenableFiles_data();
    void unopenableFiles();
    void brokenTableLogsTheDatabaseError();
};

// The same operations through the SQLite driver and through ODBC (unixODBC with the SQLite
// ODBC driver), so that date-time and Boolean binding is exercised on both paths.
void TestRecordManager::storeOperations_data()
{
    QTest::addColumn<bool>("odbc");
    QTest::newRow("sqlite") << false;
    QTest::newRow("odbc") << true;
}

void TestRecordManager::storeOperations()
{
    QFETCH(bool, odbc);
    TProcessFixture fixture;
    if (odbc) {
        const QString driver = SqliteOdbcDriver();
        if (driver.isEmpty())
            QSKIP("no SQLite ODBC driver is installed (none is packaged for wine)");
        SysOption->DatabaseConnection =
            QStringLiteral("Driver={%1};Database=%2;").arg(driver, fixture.DatabasePath());
        fixture.ReopenStore();
    }
    TDoorlockRecordManager& store = *DoorlockRecordManager;
    QVERIFY2(store.IsOpen(), qPrintable(fixture.LogEntries().join(QLatin1Char('\n'))));

    const QString quoted = QStringLiteral("A'3'; drop table T_Room; --");
    QVERIFY(store.GetLastCheckInTime(quoted).isNull());
    store.UpdateLastCheckInTime(quoted, At("2008-05-01 14:57:23")); // no row: added
    QCOMPARE(store.GetLastCheckInTime(quoted), At("2008-05-01 14:57:23"));
    store.UpdateLastCheckInTime(quoted, At("2008-05-02 08:00:00"));
    QCOMPARE(store.GetLastCheckInTime(quoted), At("2008-05-02 08:00:00"));
    QVERIFY(store.GetLastCheckInTime(QStringLiteral("A3")).isNull());

    store.AddIssueCardRecord(QStringLiteral("R001"), QStringLiteral("0"), quoted, 1,
                             At("2008-05-01 14:57:23"), At("2008-05-01 13:50:00"),
                             At("2008-05-03 12:30:00"), true, QStringLiteral("张三"),
                             At("2008-05-01 15:07:23"));
    QCOMPARE(fixture.LogEntries(), QStringList{QStringLiteral("新建房间") + quoted});

    const QStringList journal =
        TableRows(fixture.DatabasePath(),
                  QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                 "CheckInTime, CheckOutTime, "
                                 "IsCopy, GuestName, OpratingTime from T_IssueCardRecord"));
    QCOMPARE(journal.size(), 1);
    const QStringList row = journal[0].split(QLatin1Char('|'));
    QCOMPARE(row.mid(0, 4), (QStringList{QStringLiteral("R001"), QStringLiteral("0"), quoted,
                                         QStringLiteral("1")}));
    QCOMPARE(Clock::ParseStoredDateTime(row[4]), At("2008-05-01 14:57:23"));
    QCOMPARE(Clock::ParseStoredDateTime(row[5]), At("2008-05-01 13:50:00"));
    QCOMPARE(Clock::ParseStoredDateTime(row[6]), At("2008-05-03 12:30:00"));
    QCOMPARE(row[7], QStringLiteral("1"));
    QCOMPARE(row[8], QStringLiteral("张三"));
    QCOMPARE(Clock::ParseStoredDateTime(row[9]), At("2008-05-01 15:07:23"));
}

void TestRecordManager::nullTimeReadsAsNoTime()
{
    TProcessFixture fixture;
    TableRows(fixture.DatabasePath(), QStringLiteral("insert into T_Room(RoomNo) values('A3301')"));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A3301")).isNull());
    // A second insert of the key breaks the table's own key: only logged.
    DoorlockRecordManager->AddRoom(QStringLiteral("A3301"), At("2008-05-01 14:00:00"));
    const QStringList log = fixture.LogEntries();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(QStringLiteral("UNIQUE")), qPrintable(log[0]));
}

void TestRecordManager::unopenableFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("Could not find file");
    QTest::newRow("Jet file") << QByteArray("\0\1\0\0Standard Jet DB\0", 20) +
                                     QByteArray(2000, '\0')
                              << QStringLiteral("Jet database");
    QTest::newRow("empty file") << QByteArray("x", 0) << QStringLiteral("not a database");
    QTest::newRow("text file") << QByteArray("hello") << QStringLiteral("not a database");
}

void TestRecordManager::unopenableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);
    TProcessFixture fixture(false);
    if (!content.isNull()) {
        QFile file(fixture.DatabasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    fixture.ReopenStore();
#ifdef Q_OS_WIN
    if (QTest::currentDataTag() == QByteArray("Jet file"))
        QSKIP("Windows opens Jet files through the Access ODBC driver");
#endif
    QVERIFY(!DoorlockRecordManager->IsOpen());
    const QString error = fixture.LogEntries().last();
    QVERIFY2(error.contains(logged), qPrintable(error));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A")).isNull());
    DoorlockRecordManager->UpdateLastCheckInTime(QStringLiteral("A"), At("2008-05-01 14:00:00"));
    QCOMPARE(fixture.LogEntries().last(), error);
    QCOMPARE(QFile(fixture.DatabasePath()).size(), qint64(content.size()));
}

void TestRecordManager::brokenTableLogsTheDatabaseError()
{
    TProcessFixture fixture;
    TableRows(fixture.DatabasePath(), QStringLiteral("drop table T_Room"));
    QVERIFY(DoorlockRecordManager->GetLastCheckInTime(QStringLiteral("A")).isNull());
    DoorlockRecordManager->UpdateLastCheckInTime(QStringLiteral("A"), At("2008-05-01 14:00:00"));
    const QStringList log = fixture.LogEntries();
    // The look-up and the update each log the database's text; no insert is tried after a failed
    // update.
    QCOMPARE(log.size(), 2);
    for (const QString& line : log)
        QVERIFY2(line.contains(QStringLiteral("no such table")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestRecordManager)
#include "tst_recordmanager.moc"
