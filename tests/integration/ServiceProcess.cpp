/*
 * Runs the service as a child process in a folder of its own and talks to it over TCP. The
 * constructor copies the executable into that folder, optionally with the lock library and a fresh
 * Client.mdb. It writes an Option.ini that points every listener at one port and gives the process
 * its own runtime folder through the environment. Start must come before Exchange: it waits for a
 * given console line and a port that accepts connections. Exchange sends one request and collects
 * the answer, and Stop ends the process and reports its exit code.
 */
#include "ServiceProcess.h"

#include "GbkText.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_WIN
#include <winsock2.h>
// The platform's flag for shutting down only the sending side, so Exchange can half-close on
// Windows and POSIX alike.
#define SHUTDOWN_SEND SD_SEND
#else
#include <sys/socket.h>
#define SHUTDOWN_SEND SHUT_WR
#endif

QString TServiceProcess::BinFolder()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString TServiceProcess::Executable(const QString& name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString TServiceProcess::ConsoleText(const QByteArray& bytes)
{
    // Turns CRLF into LF so that Windows console output compares equal to text written with '\n'.
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

int TServiceProcess::FreePort()
{
    // Listening on port 0 lets the system choose a free port, which is read back before the probe
    // closes at the end of the call.
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

TServiceProcess::TServiceProcess(const TOptions& options)
{
    // A Port of 0 in the options means any free port.
    Port = options.Port ? options.Port : FreePort();
    const QString program = Executable(QStringLiteral("tarnelvexa-service"));
    QFile::copy(BinFolder() + program, Folder() + program);
    if (options.WithSimulator)
        QFile::copy(BinFolder() + QStringLiteral("LockSDK.dll"),
                    Folder() + QStringLiteral("LockSDK.dll"));
    if (options.WithDatabase)
        CreateClientMdb(Folder() + QStringLiteral("Client.mdb"));
    QFile ini(Folder() + QStringLiteral("Option.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[SysOption]\r\nDoorlockPortNo=" + QByteArray::number(Port) +
                  "\r\nPolicePortNo=" + QByteArray::number(Port) +
                  "\r\nMemberPortNo=" + QByteArray::number(Port) + "\r\n" + options.ExtraOptions);
    RuntimeFolder = Folder() + QStringLiteral("runtime");
    QDir().mkpath(RuntimeFolder);
    // The runtime folder is kept to its owner before it is handed to the process as
    // XDG_RUNTIME_DIR and TMPDIR.
    QFile::setPermissions(RuntimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Each process starts with its own runtime folder; another instance can later be pointed at
    // this folder through ShareGuardWith.
    ShareGuardWith(*this);
    Process.setWorkingDirectory(Folder());
    Process.setProgram(Folder() + program);
}

TServiceProcess::~TServiceProcess()
{
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(5000);
    }
}

bool TServiceProcess::Start(const QString& startLine)
{
    Process.start();
    if (!Process.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Polls stdout for up to 10 s and gives up early when the process exits; all output read is
    // kept in Output.
    while (clock.elapsed() < 10000) {
        Process.waitForReadyRead(100);
        Output += Process.readAllStandardOutput();
        if (QString::fromUtf8(Output).contains(startLine)) {
            // The start line comes just before the listener opens; wait until it accepts.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(Port));
            if (probe.waitForConnected(200)) {
                probe.abort();
                QThread::msleep(50);
                return true;
            }
        }
        if (Process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

QByteArray TServiceProcess::Exchange(const QByteArray& bytes, const QHostAddress& from,
                                     bool halfClose)
{
    QTcpSocket socket;
    // A non-null address binds the client end, so the service sees the request come from that
    // address.
    if (!from.isNull())
        socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, quint16(Port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000))
        ;
    if (halfClose)
        ::shutdown(socket.socketDescriptor(), SHUTDOWN_SEND);
    // A connection that gets no bytes yields an empty but non-null array, while a failed connect
    // yields the null one returned above.
    QByteArray answer("");
    QElapsedTimer clock;
    clock.start();
    // Reads until the service closes the connection or 20 s pass; the last readAll picks up bytes
    // that arrived with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer;
}

void TServiceProcess::ShareGuardWith(const TServiceProcess& other)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), other.RuntimeFolder);
    environment.insert(QStringLiteral("TMPDIR"), other.RuntimeFolder);
    Process.setProcessEnvironment(environment);
}

int TServiceProcess::Stop()
{
    Process.terminate();
    if (!Process.waitForFinished(10000))
        return -1;
    Output += Process.readAllStandardOutput();
    // A timeout or a crash gives -1; otherwise it gives the process's own exit code.
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

QStringList TServiceProcess::LogEntries() const
{
    QStringList entries;
    for (const QString& name : QDir(Folder()).entryList({QStringLiteral("*.LOG")}))
        entries += ReadLogEntries(Folder() + name);
    return entries;
}

QString TServiceProcess::ReadSimulator(const QString& section, const QString& key) const
{
    return TIniFile(Folder() + QStringLiteral("LockSDK-sim.ini"))
        .ReadString(section, key, QString());
}

void TServiceProcess::WriteSimulator(const QString& section, const QString& key,
                                     const QString& value)
{
    TIniFile(Folder() + QStringLiteral("LockSDK-sim.ini")).WriteString(section, key, value);
}

// Building, floor, guest and dates are fixed; only the register id, the room and IsCopy (True or
// False) vary.
QString IssueCardRequest(const QString& registerId, const QString& room, bool copy)
{
    return QStringLiteral(
               "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>%1</RegisterId>"
               "<BuildingCode>A</BuildingCode><FloorCode>3</FloorCode><RoomNo>%2</RoomNo>"
               "<GuestName>张三</GuestName><CheckInDate>2008-05-01</CheckInDate>"
               "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2008-05-03</"
               "CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>%3</IsCopy>"
               "</DoorRequest>")
        .arg(registerId, room, copy ? QStringLiteral("True") : QStringLiteral("False"));
}

qint64 IssuedCardNo(const QByteArray& answer)
{
    // The match needs a 200 result before a digits-only CardNo, with no line break between. For
    // example, an answer holding "<ResultCode>200</ResultCode>…<CardNo>12345678</CardNo>" gives
    // 12345678, and a 500 answer gives -1.
    static const QRegularExpression issued(
        QStringLiteral("<ResultCode>200</ResultCode>.*<CardNo>(\\d+)</CardNo>"));
    const QRegularExpressionMatch m = issued.match(QString::fromUtf8(answer));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}
