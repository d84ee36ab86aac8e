/*
 * Shared support for the fuzz harnesses: a process-wide Qt application and temporary folder,
 * reading a fuzz input as a head and a script, and the checks an answer frame must pass. The
 * TFuzzProcess behind ProcessObject is created by whichever of StartFuzzProcess or FuzzFolder runs
 * first. Its folder is removed by an atexit handler, since the object itself is never destroyed.
 * An answer first goes through CheckAnswer for frame shape, UTF-8, well-formedness and root name.
 * Its structure is then checked with TAnswerDocument, CheckChildren and CheckTextElements.
 */
#include "FuzzSupport.h"

#include "ConnectionServiceUnit.h"
#include "Globals.h"
#include "LogFileUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Member order matters: Argc and Name must exist before App, which keeps referring to them, and
// App before the folder is built from QDir::tempPath().
struct TFuzzProcess {
    int Argc = 1;
    char Name[8] = "fuzzer";
    char* Argv[2] = {Name, nullptr};
    QCoreApplication App{Argc, Argv};
    QTemporaryDir Folder{QDir::tempPath() + QStringLiteral("/tarnelvexa-fuzz-XXXXXX")};
};

// The path copied out for the atexit handler; empty until the first StartFuzzProcess call.
std::string FolderToRemove;

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FolderToRemove, ignored);
}

} // namespace

void FuzzFailure(const char* check, const QString& detail)
{
    // Flushes before abort, which skips normal stream cleanup, so the message reaches stderr.
    std::fprintf(stderr, "\n==== fuzz check failed: %s\n%s\n", check, detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

void StartFuzzProcess()
{
    TFuzzProcess& process = ProcessObject<TFuzzProcess>();
    if (!process.Folder.isValid())
        FuzzFailure("temporary folder", process.Folder.errorString());
    // Only the first call registers the removal; later calls find FolderToRemove set and do
    // nothing more.
    if (FolderToRemove.empty()) {
        process.Folder.setAutoRemove(false);
        FolderToRemove = process.Folder.path().toStdString();
        std::atexit(RemoveFolder);
    }
}

QString FuzzFolder()
{
    return ProcessObject<TFuzzProcess>().Folder.path() + QLatin1Char('/');
}

TFuzzInput::TFuzzInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Example: "ab\0cd" gives Head "ab" and Script "cd"; with no 0x00 the whole input is Head and
    // the script is empty.
    const qsizetype end = input.indexOf('\0');
    Head = end < 0 ? input : input.left(end);
    Script = end < 0 ? QByteArray() : input.mid(end + 1);
}

quint8 TFuzzInput::Flags()
{
    return AtEnd() ? 0 : quint8(Script[FAt++]);
}

QByteArray TFuzzInput::Bytes()
{
    if (AtEnd())
        return {};
    // With Script "ab\0cd", calls give "ab", then "cd" (FAt moves past the end), then empty; a
    // 0x00 at FAt gives an empty text.
    qsizetype end = Script.indexOf('\0', FAt);
    if (end < 0)
        end = Script.size();
    const QByteArray bytes = Script.mid(FAt, end - FAt);
    FAt = end + 1;
    return bytes;
}

QString TFuzzInput::Text()
{
    return QString::fromUtf8(Bytes());
}

qint64 TFuzzInput::Number(qint64 fallback)
{
    bool ok = false;
    // Non-numeric or out-of-range text gives the fallback; the text is consumed either way.
    const qint64 value = Text().toLongLong(&ok);
    return ok ? value : fallback;
}

bool Deliverable(const QByteArray& frame)
{
    return frame.size() <= TConnectionService::MaxFrameBytes;
}

QString RequestText(const QByteArray& frame)
{
    return TConnectionService::DecodeRequest(frame);
}

QString CheckAnswer(const QList<QByteArray>& writes, const char* rootName)
{
    // More than one write for one request fails; no write returns a null QString.
    FUZZ_CHECK(writes.size() <= 1, QStringLiteral("%1 writes").arg(writes.size()));
    if (writes.isEmpty())
        return {};
    const QByteArray& frame = writes.first();
    // Used only in failure messages: the frame percent-encoded, with <, >, /, = and space left
    // readable.
    const QString shown = QString::fromUtf8(frame.toPercentEncoding("<>/= "));
    FUZZ_CHECK(frame.endsWith('\0'), shown);
    FUZZ_CHECK(frame.indexOf('\0') == frame.size() - 1, shown);

    // Stateless, so an incomplete sequence at the end counts as an error instead of being held
    // back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString answer = utf8.decode(frame.left(frame.size() - 1));
    FUZZ_CHECK(!utf8.hasError(), shown);

    // Qt's reader checks well-formedness as XML 1.0 defines it, as strict PMS parsers do.
    QXmlStreamReader reader(answer);
    while (!reader.atEnd())
        reader.readNext();
    FUZZ_CHECK(!reader.hasError(), reader.errorString() + QStringLiteral("\n") + answer);

    const TAnswerDocument document(answer);
    FUZZ_CHECK(QString::fromUtf8(document.Root().name()) == QLatin1String(rootName), answer);
    return answer;
}

TAnswerDocument::TAnswerDocument(const QString& answer)
{
    const QByteArray utf8 = answer.toUtf8();
    const pugi::xml_parse_result result =
        FDocument.load_buffer(utf8.constData(), size_t(utf8.size()),
                              pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    FUZZ_CHECK(result, QString::fromUtf8(result.description()) + QStringLiteral("\n") + answer);
}

QString ReadBack(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() == 0)
            continue; // dropped: it would end the answer's frame
        // A valid surrogate pair is copied as one character; a lone half falls to the next branch
        // and becomes '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
                    c != QLatin1Char('\r')) ||
                   c.isSurrogate() || c.unicode() >= 0xFFFE) {
            out += QLatin1Char('?');
        } else {
            out += c;
        }
    }
    return out;
}

void CheckChildren(const pugi::xml_node& parent, const QStringList& names)
{
    QStringList seen;
    // Every child must be an element; text, comments or any other node type fail.
    for (const pugi::xml_node& child : parent.children()) {
        FUZZ_CHECK(child.type() == pugi::node_element,
                   QStringLiteral("text or other node beside the elements of ") +
                       QString::fromUtf8(parent.name()));
        seen << QString::fromUtf8(child.name());
    }
    FUZZ_CHECK(seen == names, seen.join(QLatin1Char(',')));
}

QStringList CheckTextElements(const pugi::xml_node& parent, const QStringList& names)
{
    CheckChildren(parent, names);
    QStringList texts;
    for (const pugi::xml_node& child : parent.children()) {
        // A child may hold only text nodes; an empty element passes and gives an empty text.
        for (const pugi::xml_node& inner : child.children())
            FUZZ_CHECK(inner.type() == pugi::node_pcdata,
                       QStringLiteral("not text inside ") + QString::fromUtf8(child.name()));
        texts << QString::fromUtf8(child.text().get());
    }
    return texts;
}

void StartEmptyLog()
{
    // Created on the first call; each later call only deletes the file and points LogFile at the
    // same object again.
    static TLogFile log(FuzzFolder() + QStringLiteral("fuzz.LOG"));
    QFile::remove(log.FileName);
    LogFile = &log;
}
