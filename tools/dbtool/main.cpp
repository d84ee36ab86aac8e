// tarnelvexa-db: creates an empty record store (a Client.mdb file, or the tables in a database
// server) and prints its rooms and journal for the operator.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace {

// Output streams for the whole tool; main sets both to UTF-8 and flushes Out before exit.
QTextStream Out(stdout);
QTextStream Err(stderr);

// Prints the help and returns 2, which Run and main pass on as the exit code.
int Usage()
{
    Err << "usage: tarnelvexa-db init PATH | --connection ODBC      create an empty record store\n"
           "       tarnelvexa-db rooms PATH | --connection ODBC     print T_Room as CSV\n"
           "       tarnelvexa-db journal PATH | --connection ODBC   print T_IssueCardRecord as "
           "CSV\n"
           "PATH is a Client.mdb file; ODBC a connection string such as\n"
           "\"Driver={PostgreSQL Unicode};Server=db.hotel.lan;Port=5432;Database=tarnelvexa;"
           "Uid=tarnelvexa;\"\n";
    return 2;
}

// Where the store is: a file, or a database server reached through ODBC.
struct TStore {
    // A Client.mdb path, used only when Connection is empty.
    QString Path;
    // An ODBC connection string; when it is not empty it selects the server, and Path is ignored.
    QString Connection;
};

// Quotes a field only when it holds a quote, comma, CR or LF, and doubles any inner quotes: say
// "hi" becomes "say ""hi""", while 301 stays 301.
QString CsvField(const QString& value)
{
    if (!value.contains(QRegularExpression(QStringLiteral("[\",\r\n]"))))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A value as the interface stores it in a Client.mdb file, whatever the database returns:
// date-times "yyyy-MM-dd hh:mm:ss", Booleans 1 and 0.
QString FieldText(const QVariant& value)
{
    // For example, a QDateTime of 1 May 2008 14:00 prints as 2008-05-01 14:00:00 and true prints
    // as 1; every other type goes through toString.
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        return t.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
               t.time().toString(QStringLiteral("hh:mm:ss"));
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

QSqlDatabase OpenDatabase(const TStore& store)
{
    // Registers the default connection: SQLite on the file when Connection is empty, otherwise the
    // ODBC driver on the connection string.
    QSqlDatabase db = QSqlDatabase::addDatabase(
        store.Connection.isEmpty() ? QStringLiteral("QSQLITE") : QStringLiteral("QODBC"));
    db.setDatabaseName(store.Connection.isEmpty() ? store.Path : store.Connection);
    return db;
}

// Reads a Qt resource, removes everything from -- to the end of each line and splits the rest at
// semicolons, skipping pieces that are only whitespace. An unreadable resource gives an empty
// list, which both init paths report as a missing schema.
QStringList SchemaStatements(const QString& resource)
{
    QFile schemaFile(resource);
    if (!schemaFile.open(QIODevice::ReadOnly))
        return {};
    QString schema = QString::fromUtf8(schemaFile.readAll());
    schema.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    QStringList statements;
    for (const QString& statement : schema.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty())
            statements << statement;
    return statements;
}

int InitFile(const QString& path)
{
    // An existing file is never opened or changed, so a store already in use is not touched.
    if (QFile::exists(path)) {
        Err << path << " already exists; it is left as it is.\n";
        return 1;
    }
    const QStringList statements = SchemaStatements(QStringLiteral(":/db/schema.sql"));
    if (statements.isEmpty()) {
        Err << "the schema is missing from this build\n";
        return 1;
    }
    // Opening through SQLite creates the file at this path.
    QSqlDatabase db = OpenDatabase({path, {}});
    if (!db.open()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    QSqlQuery query(db);
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            Err << query.lastError().text() << "\n";
            // Closes before removing, so the half-built file is deleted and a second init can
            // start afresh.
            db.close();
            QFile::remove(path);
            return 1;
        }
    }
    Out << "created " << path << "\n";
    return 0;
}

// The two tables in an empty server database, in one transaction: all or nothing, and never
// over a table of the same name that the interface would find.
int InitServer(const QString& connection)
{
    QSqlDatabase db = OpenDatabase({{}, connection});
    if (!db.open()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    // Only a PostgreSQL server gets the tables, because the bundled server schema is written for
    // it.
    if (db.driver()->dbmsType() != QSqlDriver::PostgreSQL) {
        Err << "init --connection creates the tables on a PostgreSQL server; for another "
               "database create them by hand after schema-postgresql.sql\n";
        return 1;
    }
    for (const char* table : {"T_Room", "T_IssueCardRecord"}) {
        QSqlQuery probe(db);
        // The probe selects no rows and succeeds only when the table exists, so success here means
        // refusal.
        if (probe.exec(QStringLiteral("select count(*) from %1 where 1=0")
                           .arg(QString::fromLatin1(table)))) {
            Err << table << " already exists in this database; it is left as it is.\n";
            return 1;
        }
    }
    const QStringList statements = SchemaStatements(QStringLiteral(":/db/schema-postgresql.sql"));
    if (statements.isEmpty()) {
        Err << "the schema is missing from this build\n";
        return 1;
    }
    // Every statement runs inside one transaction, and the first failure rolls all of them back.
    if (!db.transaction()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            Err << query.lastError().text() << "\n";
            db.rollback();
            return 1;
        }
    }
    // A failed commit is also followed by a rollback before the error is reported.
    if (!db.commit()) {
        Err << db.lastError().text() << "\n";
        db.rollback();
        return 1;
    }
    Out << "created T_Room and T_IssueCardRecord\n";
    return 0;
}

int Print(const TStore& store, const QStringList& columns, const QString& from)
{
    // A missing file is reported here, because opening it through SQLite would create an empty
    // one.
    if (store.Connection.isEmpty() && !QFile::exists(store.Path)) {
        Err << store.Path << " does not exist\n";
        return 1;
    }
    QSqlDatabase db = OpenDatabase(store);
    if (!db.open()) {
        Err << db.lastError().text() << "\n";
        return 1;
    }
    QSqlQuery query(db);
    // The statement is built from the fixed column list and table text that Run passes in.
    if (!query.exec(QStringLiteral("select ") + columns.join(QStringLiteral(", ")) +
                    QStringLiteral(" from ") + from)) {
        Err << query.lastError().text() << "\n";
        return 1;
    }
    // Column names as the schema spells them; a server may return them in its own case.
    Out << columns.join(QLatin1Char(',')) << "\n";
    // Each row gives one CSV line, with its values taken by position in the order of columns.
    while (query.next()) {
        QStringList fields;
        for (int i = 0; i < columns.size(); ++i)
            fields << CsvField(FieldText(query.value(i)));
        Out << fields.join(QLatin1Char(',')) << "\n";
    }
    return 0;
}

int Run(const QString& command, const TStore& store)
{
    // init picks the file or the server path depending on whether a connection string was given;
    // an unknown command prints usage and yields 2.
    if (command == QLatin1String("init"))
        return store.Connection.isEmpty() ? InitFile(store.Path) : InitServer(store.Connection);
    if (command == QLatin1String("rooms"))
        return Print(store, {QStringLiteral("RoomNo"), QStringLiteral("LastCheckInTime")},
                     QStringLiteral("T_Room order by RoomNo"));
    if (command == QLatin1String("journal"))
        return Print(store,
                     {QStringLiteral("RegisterId"), QStringLiteral("CardNo"),
                      QStringLiteral("RoomNo"), QStringLiteral("CardType"),
                      QStringLiteral("LastCheckInTime"), QStringLiteral("CheckInTime"),
                      QStringLiteral("CheckOutTime"), QStringLiteral("IsCopy"),
                      QStringLiteral("GuestName"), QStringLiteral("OpratingTime")},
                     QStringLiteral("T_IssueCardRecord order by Id"));
    return Usage();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    Out.setEncoding(QStringConverter::Utf8);
    Err.setEncoding(QStringConverter::Utf8);
    // Drops the program name, so args[0] is the command and the rest name the store.
    const QStringList args = application.arguments().mid(1);
    TStore store;
    // Accepts exactly COMMAND PATH, where the path does not start with --, or COMMAND --connection
    // STRING with a non-empty string; anything else prints usage.
    if (args.size() == 2 && !args[1].startsWith(QLatin1String("--")))
        store.Path = args[1];
    else if (args.size() == 3 && args[1] == QLatin1String("--connection") && !args[2].isEmpty())
        store.Connection = args[2];
    else
        return Usage();
    // The command is checked only in Run, so a bad command with a valid store still gets usage.
    const int result = Run(args[0], store);
    Out.flush();
    // Every QSqlDatabase from Run is out of scope by now, so the default connection can be
    // removed.
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return result;
}
