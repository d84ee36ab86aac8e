// Renders the main window and every dialog into PNG files, for the user guide; the journal
// window shows a few cards issued through the record store.
// Usage: tarnelvexa-screenshots FOLDER   (run under a display, e.g. xvfb-run)
#include "AboutFormUnit.h"
#include "BaseDoorlockUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Globals.h"
#include "JournalFormUnit.h"
#include "LockSDKDoorlockUnit.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MemberTestFormUnit.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

void Save(QWidget& widget, const QString& folder, const QString& name)
{
    widget.show();
    QApplication::processEvents();
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    widget.hide();
}

// Each dialog as it opens, created for its picture and destroyed after it.
template <class TForm> void SaveDialog(const QString& folder, const QString& name)
{
    TForm form;
    Save(form, folder, name);
}

// An empty Client.mdb from the schema the product ships.
void CreateStore(const QString& path)
{
    QFile schemaFile(QStringLiteral(":/db/schema.sql"));
    schemaFile.open(QIODevice::ReadOnly);
    QString schema = QString::fromUtf8(schemaFile.readAll());
    schema.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        for (const QString& statement : schema.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty())
                query.exec(statement);
    }
    QSqlDatabase::removeDatabase(path);
}

// A few days at the front desk, journaled through the store as the service does it.
void JournalSomeCards(TDoorlockRecordManager& store)
{
    struct TCard {
        const char* Issued;
        const char* Room;
        const char* CardNo;
        const char* Guest;
        bool Copy;
        const char* RegisterId;
        int Nights;
    };
    const TCard cards[] = {
        {"2008-05-01 14:02:11", "A3301", "1000", "张三", false, "R20080501001", 2},
        {"2008-05-01 14:03:40", "A3301", "1001", "张三", true, "R20080501001", 2},
        {"2008-05-01 16:25:03", "A3305", "1002", "李四", false, "R20080501002", 1},
        {"2008-05-02 09:48:57", "B1201", "0", "王五", false, "R20080502001", 3},
        {"2008-05-02 09:50:12", "B1201", "1003", "王五", false, "R20080502001", 3},
        {"2008-05-02 20:31:45", "A2208", "1004", "Emma Smith", false, "R20080502002", 1},
    };
    for (const TCard& card : cards) {
        const QDateTime issued = Clock::ParseDateTime(QString::fromLatin1(card.Issued));
        const QDateTime checkOut =
            Clock::WallClock(issued.date().addDays(card.Nights), QTime(12, 0));
        store.AddIssueCardRecord(QString::fromLatin1(card.RegisterId),
                                 QString::fromLatin1(card.CardNo), QString::fromLatin1(card.Room),
                                 1, issued, issued, checkOut, card.Copy,
                                 QString::fromUtf8(card.Guest), issued);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    QTemporaryDir work;
    TOption option(work.filePath(QStringLiteral("Option.ini")));
    TLogFile log(work.filePath(QStringLiteral("x.LOG")));
    TSysOption sysOption(work.filePath(QStringLiteral("Option.ini")));
    sysOption.DoorlockPortNo = 8886; // the status bar shows the port a site would see
    Option = &option;
    LogFile = &log;
    SysOption = &sysOption;
    TDoorlockRecordManager store;
    store.DatabasePath = work.filePath(QStringLiteral("Client.mdb"));
    CreateStore(store.DatabasePath);
    store.Open();
    DoorlockRecordManager = &store;
    JournalSomeCards(store);
    // The encoder simulator beside the program stands in for the vendor's library.
    TLockSDKDoorlock device;
    device.OpenPort();
    Doorlock = &device;
    InterfaceMode = 1;
    {
        TMainForm form;
        form.findChild<QPlainTextEdit*>(QStringLiteral("InfoMemo"))
            ->appendPlainText(QStringLiteral("收到消息: 2008-05-01 14:00:00 房间(301)发卡成功"));
        Save(form, folder, QStringLiteral("main-window"));
    }
    SaveDialog<TAboutForm>(folder, QStringLiteral("about"));
    SaveDialog<TCheckPasswordForm>(folder, QStringLiteral("check-password"));
    SaveDialog<TChangePasswordForm>(folder, QStringLiteral("change-password"));
    SaveDialog<TOptionForm>(folder, QStringLiteral("lock-type"));
    SaveDialog<TDoorlockTestForm>(folder, QStringLiteral("doorlock-test"));
    SaveDialog<TMemberTestForm>(folder, QStringLiteral("member-test"));
    // The evening of the cards above: the date filter's days match them.
    Clock::SetFixedNow(Clock::ParseDateTime(QStringLiteral("2008-05-02 21:00")));
    SaveDialog<TJournalForm>(folder, QStringLiteral("journal"));
    Clock::SetFixedNow({});
    DoorlockRecordManager = nullptr;
    Doorlock = nullptr;
    return 0;
}
