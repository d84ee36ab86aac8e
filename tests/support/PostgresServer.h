#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of a test suite's own: a cluster made by initdb in a temporary folder,
// the server started on a free port of 127.0.0.1 as a child of the test and stopped with the
// object, or with the test process however it ends. The server refuses to run as root, so
// under root its programs run as the system user "nobody".
class TPostgresServer {
public:
    // The suites start their own server on Linux; the Windows build's tests under wine have
    // none.
    static bool Supported();

    TPostgresServer(); // initdb and Start; Error says what failed
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    bool Start();
    bool Stop(); // a fast shutdown: open sessions are ended, as on a server restart

    // A new empty database, and the ODBC connection string that reaches it.
    QString CreateDatabase();
    QString ConnectionString(const QString& database) const;

    QString Error;
    int Port = 0;

private:
    void PrepareChild(QProcess& process) const;
    QString DataFolder() const;
    QString ServerLog() const;
    bool Ready() const;

    QTemporaryDir FDir;
    QString FBinFolder;
    QProcess FServer;
    bool FSwitchUser = false;
    unsigned FUid = 0;
    unsigned FGid = 0;
    int FDatabases = 0;
};
