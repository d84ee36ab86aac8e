// tarnelvexa-db: creates an empty Client.mdb and prints its rooms and journal for the operator.
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>

namespace {

QTextStream Out(stdout);
QTextStream Err(stderr);

int Usage()
{
    Err << "usage: tarnelvexa-db init PATH      create an empty Client.mdb\n"
           "       tarnelvexa-db rooms PATH     print T_Room as CSV\n"
           "       tarnelvexa-db journal PATH   print T_IssueCardRecord as CSV\n";
    return 2;
}

QString CsvField(const QString& value)
{
    if (!value.contains(QRegularExpression(QStringLiteral("[\",\r\n]"))))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QSqlDatabase OpenDatabase(const QString& path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    return db;
}

int Init(const QString& path)
{
    if (QFile::exists(path)) {
        Err << path << " already exists; it is left as it is.\n";
        return 1;
    }
    QFile schemaFile(QStringLiteral(":/db/schema.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly)) {
        Err << "the schema is missing from this build\n";
        return 1;
    }
    QString schema = QString::fromUtf8(schemaFile.readAll());
    schema.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    QSqlDatabase db = OpenDatabase(path);
    if (!db.open()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    QSqlQuery query(db);
    for (const QString& statement : schema.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (statement.trimmed().isEmpty())
            continue;
        if (!query.exec(statement)) {
            Err << query.lastError().text() << "\n";
            db.close();
            QFile::remove(path);
            return 1;
        }
    }
    Out << "created " << path << "\n";
    return 0;
}

int Print(const QString& path, const QString& select)
{
    if (!QFile::exists(path)) {
        Err << path << " does not exist\n";
        return 1;
    }
    QSqlDatabase db = OpenDatabase(path);
    if (!db.open()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    QSqlQuery query(db);
    if (!query.exec(select)) {
        Err << query.lastError().text() << "\n";
        return 1;
    }
    const QSqlRecord header = query.record();
    QStringList names;
    for (int i = 0; i < header.count(); ++i)
        names << header.fieldName(i);
    Out << names.join(QLatin1Char(',')) << "\n";
    while (query.next()) {
        QStringList fields;
        for (int i = 0; i < header.count(); ++i)
            fields << CsvField(query.value(i).toString());
        Out << fields.join(QLatin1Char(',')) << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    Out.setEncoding(QStringConverter::Utf8);
    Err.setEncoding(QStringConverter::Utf8);
    const QStringList args = application.arguments().mid(1);
    if (args.size() != 2)
        return Usage();
    int result = 2;
    {
        if (args[0] == QLatin1String("init"))
            result = Init(args[1]);
        else if (args[0] == QLatin1String("rooms"))
            result =
                Print(args[1],
                      QStringLiteral("select RoomNo, LastCheckInTime from T_Room order by RoomNo"));
        else if (args[0] == QLatin1String("journal"))
            result = Print(
                args[1],
                QStringLiteral(
                    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by "
                    "Id"));
        else
            return Usage();
    }
    Out.flush();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return result;
}
