// pmsclient: sends one request as a PMS does and prints the answer.
// Exit code: 0 for ResultCode 200 (or an answer without one), 1 for 500, 2 when no answer came.
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>

namespace {

// Out receives the answer text and Err every message; main sets both to UTF-8.
QTextStream Out(stdout);
QTextStream Err(stderr);

// Returns 2, the same exit code as a request that got no answer.
int Usage()
{
    Err << "usage: pmsclient [--host H] [--port P] [--timeout SECONDS] COMMAND\n"
           "commands:\n"
           "  issue --room 301 [--building A] [--floor 3] [--register R001] [--guest NAME]\n"
           "        [--checkin \"2008-05-01 14:00\"] [--checkout \"2008-05-03 12:00\"] [--copy]\n"
           "  read                 read the card on the encoder\n"
           "  erase                erase the card on the encoder\n"
           "  send FILE            send a file's text as it is (- for standard input)\n"
           "defaults: --host 127.0.0.1 --port 8886 --timeout 30; check-in now, check-out a day "
           "later\n";
    return 2;
}

// Escapes & first, so the & of the entities added after it is not escaped again; quotes stay,
// since values only go into element text.
QString Escape(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

// For example, Element("RoomNo", "A&B") gives <RoomNo>A&amp;B</RoomNo>, and an empty value gives
// an empty element pair.
QString Element(const QString& name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, Escape(value));
}

// Splits at runs of spaces into exactly two parts: " 2008-05-01  14:00 " gives 2008-05-01 and
// 14:00, while a date alone or three parts fail. The format of neither part is checked.
bool SplitDateTime(const QString& text, QString& date, QString& time)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    date = parts[0];
    time = parts[1];
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    Out.setEncoding(QStringConverter::Utf8);
    Err.setEncoding(QStringConverter::Utf8);
    QStringList args = application.arguments().mid(1);

    QString host = QStringLiteral("127.0.0.1");
    int port = 8886;
    int timeout = 30;
    QString command;
    QMap<QString, QString> options;
    bool copy = false;
    QString file;
    // --copy is the only flag without a value, and every other -- argument takes the next one. A
    // repeated option keeps its last value. The first bare word is the command, and a second bare
    // word is allowed only as the file for send.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--copy")) {
            copy = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            if (i + 1 >= args.size()) {
                Err << arg << " needs a value\n";
                return Usage();
            }
            // Stored without the dashes, so --room becomes the key room.
            options.insert(arg.mid(2), args[++i]);
        } else if (command.isEmpty()) {
            command = arg;
        } else if (command == QLatin1String("send") && file.isEmpty()) {
            file = arg;
        } else {
            Err << "unexpected argument " << arg << "\n";
            return Usage();
        }
    }
    bool ok = true;
    // Options are taken out of the map as they are used, so whatever is left later is unknown.
    if (options.contains(QStringLiteral("host")))
        host = options.take(QStringLiteral("host"));
    if (options.contains(QStringLiteral("port")))
        port = options.take(QStringLiteral("port")).toInt(&ok);
    // The timeout is read only if the port parsed, so ok keeps the first failure.
    if (ok && options.contains(QStringLiteral("timeout")))
        timeout = options.take(QStringLiteral("timeout")).toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        Err << "--port and --timeout take whole numbers\n";
        return 2;
    }

    QString request;
    if (command == QLatin1String("issue")) {
        const QDateTime now = QDateTime::currentDateTime();
        const QString room = options.take(QStringLiteral("room"));
        if (room.isEmpty()) {
            Err << "issue needs --room\n";
            return Usage();
        }
        QString inDate, inTime, outDate, outTime;
        const QString checkIn = options.take(QStringLiteral("checkin"));
        const QString checkOut = options.take(QStringLiteral("checkout"));
        // A missing --checkin means now and a missing --checkout means now plus one day, both with
        // seconds, e.g. 2008-05-01 14:00:00 and 2008-05-02 14:00:00.
        if (!SplitDateTime(checkIn.isEmpty() ? now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                             : checkIn,
                           inDate, inTime) ||
            !SplitDateTime(checkOut.isEmpty()
                               ? now.addDays(1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                               : checkOut,
                           outDate, outTime)) {
            Err << "--checkin and --checkout take \"yyyy-MM-dd hh:mm[:ss]\"\n";
            return 2;
        }
        // Built as one XML element with values escaped by Element; RequestID is left empty and
        // IsCopy is True or False.
        request =
            QStringLiteral("<DoorRequest type=\"IssueCard\">") +
            Element(QStringLiteral("RequestID"), {}) +
            Element(QStringLiteral("RegisterId"), options.take(QStringLiteral("register"))) +
            Element(QStringLiteral("BuildingCode"), options.take(QStringLiteral("building"))) +
            Element(QStringLiteral("FloorCode"), options.take(QStringLiteral("floor"))) +
            Element(QStringLiteral("RoomNo"), room) +
            Element(QStringLiteral("GuestName"), options.take(QStringLiteral("guest"))) +
            Element(QStringLiteral("CheckInDate"), inDate) +
            Element(QStringLiteral("CheckInTime"), inTime) +
            Element(QStringLiteral("CheckOutDate"), outDate) +
            Element(QStringLiteral("CheckOutTime"), outTime) +
            Element(QStringLiteral("IsCopy"),
                    copy ? QStringLiteral("True") : QStringLiteral("False")) +
            QStringLiteral("</DoorRequest>");
    } else if (command == QLatin1String("read")) {
        request = QStringLiteral("<DoorRequest type=\"ReadCard\"/>");
    } else if (command == QLatin1String("erase")) {
        request = QStringLiteral("<DoorRequest type=\"EraseCard\"/>");
    } else if (command == QLatin1String("send")) {
        QFile input;
        // For a file name, the comma operator sets the name and then opens; - reads standard
        // input.
        const bool opened = file == QLatin1String("-")
                                ? input.open(stdin, QIODevice::ReadOnly)
                                : (input.setFileName(file), input.open(QIODevice::ReadOnly));
        // With no file given, the name is empty and opening fails as well; this check gives the
        // clearer message.
        if (file.isEmpty() || !opened) {
            Err << "cannot read " << (file.isEmpty() ? QStringLiteral("(no file given)") : file)
                << "\n";
            return 2;
        }
        request = QString::fromUtf8(input.readAll());
    } else {
        return Usage();
    }
    // Each command took only the options it uses, so a leftover such as --room given to read is
    // refused here, before any connection.
    if (!options.isEmpty()) {
        Err << "unknown option --" << options.firstKey() << "\n";
        return Usage();
    }

    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    if (!socket.waitForConnected(timeout * 1000)) {
        Err << "could not connect to " << host << ":" << port << ": " << socket.errorString()
            << "\n";
        return 2;
    }
    // A NUL byte ends the request, and the answer is likewise read up to a NUL.
    socket.write(request.toUtf8() + QByteArray(1, '\0'));
    socket.waitForBytesWritten(timeout * 1000);
    QByteArray answer;
    // One deadline covers all the reads, so the wait for the whole answer is bounded by the
    // timeout in total.
    QDeadlineTimer deadline(qint64(timeout) * 1000);
    while (!answer.contains('\0') && !deadline.hasExpired()) {
        // At least 1 ms, so a nearly spent deadline still waits briefly instead of passing zero.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A closed connection stops the loop, while a wait that only timed out goes round to
            // the deadline check.
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        answer += socket.readAll();
    }
    // An expired deadline and a closed connection get different messages, but both exit with 2.
    if (!answer.contains('\0')) {
        if (deadline.hasExpired())
            Err << "no response within " << timeout << " seconds\n";
        else
            Err << "the connection was closed without a response\n";
        return 2;
    }
    // Only the text before the first NUL is printed and checked; any bytes after it are ignored.
    const QString text = QString::fromUtf8(answer.left(answer.indexOf('\0')));
    Out << text << "\n";
    Out.flush();
    // The first ResultCode element decides: 500 exits with 1, and any other value or none exits
    // with 0.
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("<ResultCode>(.*?)</ResultCode>")).match(text);
    if (code.hasMatch() && code.captured(1) == QLatin1String("500"))
        return 1;
    return 0;
}
