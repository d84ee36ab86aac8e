#include "PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QVersionNumber>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// Debian keeps the server's programs out of PATH, in one folder per major version.
QString FindBinFolder()
{
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty())
        return QFileInfo(initdb).absolutePath();
    QString best;
    QVersionNumber bestVersion;
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFile::exists(versions.filePath(name + QStringLiteral("/bin/initdb"))) &&
            version > bestVersion) {
            bestVersion = version;
            best = versions.filePath(name + QStringLiteral("/bin"));
        }
    }
    return best;
}

bool RunningAsRoot()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() == 0;
#endif
}

const char ServerUser[] = "nobody";

} // namespace

TPostgresServer::TPostgresServer()
{
    FBinFolder = FindBinFolder();
    if (FBinFolder.isEmpty()) {
        Error = QStringLiteral("no initdb: install the postgresql package (scripts/install-deps)");
        return;
    }
    if (!FDir.isValid()) {
        Error = QStringLiteral("no temporary folder");
        return;
    }
#ifndef Q_OS_WIN
    if (RunningAsRoot()) {
        const passwd* user = ::getpwnam(ServerUser);
        if (!user ||
            ::chown(QFile::encodeName(FDir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            Error = QStringLiteral("cannot hand %1 to the user %2")
                        .arg(FDir.path(), QString::fromLatin1(ServerUser));
            return;
        }
    }
#endif
    if (!RunTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), DataFolder(), QStringLiteral("-U"),
                  QStringLiteral("postgres"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")}))
        return;
    Start();
}

TPostgresServer::~TPostgresServer()
{
    Stop();
}

QString TPostgresServer::DataFolder() const
{
    return FDir.filePath(QStringLiteral("data"));
}

bool TPostgresServer::RunTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(FDir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = FBinFolder + QLatin1Char('/') + tool;
    if (RunningAsRoot())
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QString::fromLatin1(ServerUser),
                                  QStringLiteral("--"), program} +
                          arguments);
    else
        process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        Error = tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()) +
                process.errorString();
        QFile log(FDir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            Error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    return true;
}

bool TPostgresServer::Start()
{
    if (FRunning)
        return true;
    if (!Port) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        Port = probe.serverPort();
    }
    // Durability is the record store's business, not the test server's: no syncs here.
    const QString options = QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -k %2 -c fsync=off "
                                           "-c full_page_writes=off -c synchronous_commit=off")
                                .arg(Port)
                                .arg(FDir.path());
    FRunning = RunTool(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), DataFolder(), QStringLiteral("-l"),
                        FDir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                        QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                        QStringLiteral("start")});
    return FRunning;
}

bool TPostgresServer::Stop()
{
    if (!FRunning)
        return true;
    FRunning = !RunTool(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), DataFolder(), QStringLiteral("-m"),
                         QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    return !FRunning;
}

QString TPostgresServer::ConnectionString(const QString& database) const
{
    return QStringLiteral(
               "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;Database=%2;Uid=postgres;")
        .arg(Port)
        .arg(database);
}

QString TPostgresServer::CreateDatabase()
{
    const QString name = QStringLiteral("tarnelvexa%1").arg(++FDatabases);
    const QString connection = QStringLiteral("postgres-server-admin");
    bool created = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connection);
        db.setDatabaseName(ConnectionString(QStringLiteral("postgres")));
        if (!db.open()) {
            Error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            created = query.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8'").arg(name));
            if (!created)
                Error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return created ? ConnectionString(name) : QString();
}
