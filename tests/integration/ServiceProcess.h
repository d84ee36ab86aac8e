#pragma once

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// tarnelvexa-service copied into a folder of its own, as a site installs it, with Option.ini,
// the encoder simulator and an empty Client.mdb beside it, talked to over real TCP. It runs with
// a runtime and a temporary folder of its own, so its single-instance guard never meets an
// interface that a developer or another checkout runs for the same user.
class TServiceProcess {
public:
    struct TOptions {
        QByteArray ExtraOptions; // lines appended to Option.ini
        bool WithSimulator = true;
        bool WithDatabase = true;
        int Port = 0; // 0: a free one
    };

    explicit TServiceProcess(const TOptions& options);
    TServiceProcess() : TServiceProcess(TOptions()) {}
    ~TServiceProcess();

    // Starts and waits for the start line; false when the process ended or never listened.
    bool Start(const QString& startLine = QString::fromUtf8("门锁接口监听服务器已经启动..."));
    // Sends the bytes, then reads until the server closes. Null when the connection failed.
    // With halfClose the client shuts down its sending side after the bytes, as many PMS
    // libraries do, and goes on reading.
    QByteArray Exchange(const QByteArray& bytes, const QHostAddress& from = QHostAddress(),
                        bool halfClose = false);
    // The process runs with XDG_RUNTIME_DIR and TMPDIR in a folder of its own, where its
    // single-instance guard lives, so that another instance of the user does not stop it. This
    // makes it use the other's folder instead.
    void ShareGuardWith(const TServiceProcess& other);
    // Asks the service to stop as a supervisor does (SIGTERM; on Windows the close message that
    // QProcess::terminate posts) and returns the exit code; -1 when it did not end in time.
    int Stop();

    // A folder whose path holds Chinese characters, as a front desk's program folder may.
    QString Folder() const { return Dir.path() + QLatin1Char('/'); }
    QStringList LogEntries() const;
    QString ReadSimulator(const QString& section, const QString& key) const;
    void WriteSimulator(const QString& section, const QString& key, const QString& value);

    static int FreePort();
    static QString BinFolder();
    // A program's file name: NAME, or NAME.exe on Windows.
    static QString Executable(const QString& name);
    // Console output with Windows' CR LF line ends read as LF.
    static QString ConsoleText(const QByteArray& bytes);

    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/门锁接口-XXXXXX")};
    QString RuntimeFolder;
    QProcess Process;
    int Port = 0;
    QByteArray Output;
};

// An IssueCard request for room A-3-<room>, guest 张三, 2008-05-01 14:00 to 2008-05-03 12:00.
QString IssueCardRequest(const QString& registerId, const QString& room, bool copy);
// The card number of a "200" answer; -1 for any other answer.
qint64 IssuedCardNo(const QByteArray& answer);
