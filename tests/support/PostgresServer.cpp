/*
 * Runs a throwaway PostgreSQL cluster for a test. The constructor finds the server programs, hands
 * the temporary folder to an unprivileged user when run as root, runs initdb and then Start; any
 * failure leaves a message in Error and stops there. Start launches postgres on a loopback port
 * with its socket in the temporary folder, polls postmaster.pid until the server reports ready,
 * and on failure copies the server log into Error. PrepareChild gives the same user switch and
 * parent-death signal to both children, and CreateDatabase reaches the postgres database through
 * ODBC to create numbered databases.
 */
#include "PostgresServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QVersionNumber>

#ifndef Q_OS_WIN
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// Debian keeps the server's programs out of PATH, in one folder per major version.
QString FindBinFolder()
{
    // A PATH copy of initdb wins; the version folders are searched only when there is none.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty())
        return QFileInfo(initdb).absolutePath();
    QString best;
    QVersionNumber bestVersion;
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    // Keeps the highest version whose folder holds bin/postgres: with folders 15 and 16 both
    // complete, the result is /usr/lib/postgresql/16/bin.
    for (const QString& name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFile::exists(versions.filePath(name + QStringLiteral("/bin/postgres"))) &&
            version > bestVersion) {
            bestVersion = version;
            best = versions.filePath(name + QStringLiteral("/bin"));
        }
    }
    return best;
}

const char ServerUser[] = "nobody";

} // namespace

bool TPostgresServer::Supported()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

TPostgresServer::TPostgresServer()
{
    if (!Supported()) {
        Error = QStringLiteral("no PostgreSQL server for the tests on this platform");
        return;
    }
    FBinFolder = FindBinFolder();
    if (FBinFolder.isEmpty()) {
        Error = QStringLiteral("no PostgreSQL server programs: install the postgresql package "
                               "(scripts/install-deps)");
        return;
    }
    if (!FDir.isValid()) {
        Error = QStringLiteral("no temporary folder");
        return;
    }
#ifndef Q_OS_WIN
    // The user ids are stored so that PrepareChild can switch each child to them; the folder must
    // belong to that user first, or initdb could not write the cluster.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(ServerUser);
        if (!user ||
            ::chown(QFile::encodeName(FDir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            Error = QStringLiteral("cannot hand %1 to the user %2")
                        .arg(FDir.path(), QString::fromLatin1(ServerUser));
            return;
        }
        FSwitchUser = true;
        FUid = user->pw_uid;
        FGid = user->pw_gid;
    }
#endif
    // Trust authentication lets ConnectionString log in as postgres with no password; the C locale
    // and UTF8 make sorting and encoding the same on every machine.
    QProcess initdb;
    PrepareChild(initdb);
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.setWorkingDirectory(FDir.path());
    initdb.start(FBinFolder + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), DataFolder(), QStringLiteral("-U"),
                  QStringLiteral("postgres"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")});
    // Merged channels put initdb's errors into readAll, so Error shows its own message next to
    // QProcess's error text.
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit ||
        initdb.exitCode() != 0) {
        Error = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(initdb.readAll()) +
                initdb.errorString();
        return;
    }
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

QString TPostgresServer::ServerLog() const
{
    return FDir.filePath(QStringLiteral("server.log"));
}

// Runs as the server's user, and ends with the test process: a test that crashes leaves no
// server behind.
void TPostgresServer::PrepareChild([[maybe_unused]] QProcess& process) const
{
#ifndef Q_OS_WIN
    // The lambda runs in the child after fork, so it takes copies of the values rather than this.
    const bool switchUser = FSwitchUser;
    const uid_t uid = FUid;
    const gid_t gid = FGid;
    process.setChildProcessModifier([switchUser, uid, gid] {
        // If any step of the switch fails, the child exits with 126 rather than running as root,
        // and the server then fails to start.
        if (switchUser &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
#endif
    });
#endif
}

// The server notes in postmaster.pid when it accepts connections.
bool TPostgresServer::Ready() const
{
    QFile pid(DataFolder() + QStringLiteral("/postmaster.pid"));
    if (!pid.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = pid.readAll().split('\n');
    // The eighth line of postmaster.pid (index 7) holds the status word; a file that is shorter,
    // or still missing, reads as not ready.
    return lines.size() > 7 && lines[7].trimmed() == "ready";
}

bool TPostgresServer::Start()
{
    if (FServer.state() != QProcess::NotRunning)
        return true;
    // A port set by the test, or kept from an earlier Start, is reused, so connection strings made
    // before a Stop still reach the server after a restart.
    if (!Port) {
        QTcpServer probe;
        // Port 0 makes the system pick a free port; the probe closes when it leaves scope, so the
        // server can bind the same number.
        probe.listen(QHostAddress::LocalHost, 0);
        Port = probe.serverPort();
    }
    PrepareChild(FServer);
    // Both streams append, so a restart keeps the earlier runs' output in the same log.
    FServer.setStandardOutputFile(ServerLog(), QIODevice::Append);
    FServer.setStandardErrorFile(ServerLog(), QIODevice::Append);
    // Durability is the record store's business, not the test server's: no syncs here.
    FServer.start(FBinFolder + QStringLiteral("/postgres"),
                  {QStringLiteral("-D"), DataFolder(), QStringLiteral("-p"), QString::number(Port),
                   QStringLiteral("-k"), FDir.path(), QStringLiteral("-c"),
                   QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                   QStringLiteral("fsync=off"), QStringLiteral("-c"),
                   QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                   QStringLiteral("synchronous_commit=off")});
    QElapsedTimer clock;
    clock.start();
    // Waits up to 60 s, and stops early if the process exits, since an exited server never becomes
    // ready.
    while (clock.elapsed() < 60000 && FServer.state() != QProcess::NotRunning && !Ready())
        QThread::msleep(20);
    // Both conditions are checked again because the loop may have ended on the time limit or on
    // the exit.
    if (FServer.state() != QProcess::NotRunning && Ready())
        return true;
    QFile log(ServerLog());
    log.open(QIODevice::ReadOnly);
    Error = QStringLiteral("the server did not start: ") + FServer.errorString() +
            QLatin1Char('\n') + QString::fromLocal8Bit(log.readAll());
    // Stop leaves no half-started server behind to hold the port or the data folder.
    Stop();
    return false;
}

bool TPostgresServer::Stop()
{
    if (FServer.state() == QProcess::NotRunning)
        return true;
#ifndef Q_OS_WIN
    ::kill(pid_t(FServer.processId()), SIGINT);
#endif
    if (!FServer.waitForFinished(60000)) {
        FServer.kill();
        FServer.waitForFinished(10000);
    }
    return FServer.state() == QProcess::NotRunning;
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
    // Each call takes the next number: the first gives tarnelvexa1, the second tarnelvexa2.
    const QString name = QStringLiteral("tarnelvexa%1").arg(++FDatabases);
    const QString connection = QStringLiteral("postgres-server-admin");
    bool created = false;
    {
        // The block ends the QSqlDatabase handle before removeDatabase drops the named connection.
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
