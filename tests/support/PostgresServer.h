#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of a test suite's own: a cluster made by initdb in a temporary folder,
// started by pg_ctl on a free port of 127.0.0.1 and stopped with the object. The server refuses
// to run as root, so under root its programs run as the system user "nobody".
class TPostgresServer {
public:
    TPostgresServer(); // initdb and Start; Error says what failed
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    bool Start();
    bool Stop();

    // A new empty database, and the ODBC connection string that reaches it.
    QString CreateDatabase();
    QString ConnectionString(const QString& database) const;

    QString Error;
    int Port = 0;

private:
    bool RunTool(const QString& tool, const QStringList& arguments);
    QString DataFolder() const;

    QTemporaryDir FDir;
    QString FBinFolder;
    bool FRunning = false;
    int FDatabases = 0;
};
