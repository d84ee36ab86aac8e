#include "IniFile.h"

#include "Error.h"
#include "GbkText.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray Utf8Mark("\xEF\xBB\xBF");
// Shared by every line that ends so.
const QByteArray LineFeed("\n");
const QByteArray CarriageReturnLineFeed("\r\n");
const QByteArray CarriageReturn("\r");

Exception WriteFailure(const QString& fileName)
{
    return Exception(QStringLiteral("Unable to write to %1").arg(fileName));
}

// Only blanks and tabs surround a value; any other character (a full-width space of GBK
// included) is part of it.
bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The names and values below are read from views into the line: finding a key reads every line
// before it, for every key asked for.
QStringView TrimBlanks(QStringView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// The section name of a "[name]" line; nothing for any other line.
std::optional<QStringView> SectionName(QStringView line)
{
    const QStringView t = TrimBlanks(line);
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype end = t.indexOf(QLatin1Char(']'));
    return TrimBlanks(end < 0 ? t.sliced(1) : t.sliced(1, end - 1));
}

bool IsSection(QStringView line)
{
    return SectionName(line).has_value();
}

// The key name of a "key=value" line; empty for a comment or any other line.
QStringView KeyName(QStringView line)
{
    const QStringView t = TrimBlanks(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    return eq < 0 ? QStringView() : TrimBlanks(t.left(eq));
}

// The value of a key line as the profile calls give it: blanks and tabs around it removed,
// then one pair of quotes around the whole of it.
QString ValueOf(QStringView line)
{
    QStringView value = TrimBlanks(line.sliced(line.indexOf(QLatin1Char('=')) + 1));
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        value = value.sliced(1, value.size() - 2);
    return value.left(TMemIniFile::MaxValueLength).toString();
}

bool SameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether the line is the section's heading ("" stands for any line that is none).
bool IsSectionNamed(QStringView line, QStringView section)
{
    return SameName(SectionName(line).value_or(QStringView()), section);
}

bool IsAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

bool SyncToDisk(QFile& file)
{
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// The file a replacement goes to, looked at once: a symbolic link's target, whether it is there
// and whether it is marked read-only (as IsReadOnly says).
class TTarget {
public:
    explicit TTarget(const QString& fileName)
    {
#ifdef Q_OS_WIN
        const QFileInfo info(fileName);
        Path = info.isSymLink() ? info.symLinkTarget() : fileName;
        Exists = QFile::exists(Path);
        ReadOnly = IsReadOnly(fileName);
#else
        if (::lstat(QFile::encodeName(fileName).constData(), &Info) != 0) {
            Path = fileName;
            return;
        }
        Path = S_ISLNK(Info.st_mode) ? QFileInfo(fileName).symLinkTarget() : fileName;
        Exists = !S_ISLNK(Info.st_mode) || ::stat(QFile::encodeName(Path).constData(), &Info) == 0;
        // The owner's permission is the one in the mode; anyone else asks the system.
        ReadOnly =
            !Exists || !(Info.st_mode & S_IWUSR) ||
            (::getuid() != Info.st_uid && ::access(QFile::encodeName(Path).constData(), W_OK) != 0);
#endif
    }

    QString Path;
    bool Exists = false;
    bool ReadOnly = true;
#ifndef Q_OS_WIN
    struct stat Info = {};
#endif
};

// The replacement takes over the permissions of the file it replaces, and on Unix its owner
// and group as far as this user may give them (a settings file that root saves stays readable
// by the service account's group).
void TakeOverAttributes(const TTarget& original, QFile& replacement)
{
#ifdef Q_OS_WIN
    replacement.setPermissions(QFile::permissions(original.Path));
#else
    const int fd = replacement.handle();
    struct stat own = {};
    if (::fstat(fd, &own) != 0)
        return;
    const struct stat& info = original.Info;
    if (own.st_uid != info.st_uid || own.st_gid != info.st_gid) {
        if (::fchown(fd, info.st_uid, info.st_gid) != 0 &&
            ::fchown(fd, uid_t(-1), info.st_gid) != 0) {
            // Not ours to give: the replacement keeps this user's own group.
        }
        // Giving a file away may clear its set-id bits.
        ::fstat(fd, &own);
    }
    if ((own.st_mode & 07777) != (info.st_mode & 07777))
        ::fchmod(fd, info.st_mode & 07777);
#endif
}

bool RenameOver(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()),
                       reinterpret_cast<LPCWSTR>(to.utf16()), MOVEFILE_REPLACE_EXISTING);
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

bool WriteInPlace(const QString& fileName, const QByteArray& bytes, bool sync)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush() && (!sync || SyncToDisk(file));
}

// Writes a temporary file beside the target and renames it over the target, so that a reader
// sees the old contents or the new ones, never a mix. A folder where no file can be created
// gets the file written in place, as long as the file itself may be written.
bool ReplaceFile(const TTarget& target, const QByteArray& bytes, bool sync)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        QFile temp(target.Path + QStringLiteral(".~%1").arg(QRandomGenerator::global()->generate(),
                                                            8, 16, QLatin1Char('0')));
        if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (temp.exists())
                continue;
            return WriteInPlace(target.Path, bytes, sync);
        }
        if (target.Exists)
            TakeOverAttributes(target, temp);
        bool written =
            temp.write(bytes) == bytes.size() && temp.flush() && (!sync || SyncToDisk(temp));
        temp.close();
        written = written && temp.error() == QFileDevice::NoError &&
                  RenameOver(temp.fileName(), target.Path);
        if (!written)
            temp.remove();
        return written;
    }
    return false;
}

} // namespace

bool IsReadOnly(const QString& fileName)
{
    const QFileInfo info(fileName);
    return !(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable();
}

TMemIniFile::TMemIniFile(QString fileName) : FFileName(std::move(fileName))
{
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        FExists = file.exists();
        FReadable = !FExists;
        return;
    }
    FExists = true;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        FReadable = false;
        return;
    }
    if (bytes.startsWith(Utf8Mark)) {
        FUtf8 = true;
        FPrefix = Utf8Mark;
    }
    qsizetype start = FPrefix.size();
    while (start < bytes.size()) {
        TLine line;
        const qsizetype lineFeed = bytes.indexOf('\n', start);
        qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed;
        if (end > start && bytes[end - 1] == '\r') {
            // Also a last line cut off after its CR: the CR belongs to the line's end, as it
            // does once the LF of a line added after it follows.
            --end;
            line.End = lineFeed >= 0 ? CarriageReturnLineFeed : CarriageReturn;
        } else if (lineFeed >= 0) {
            line.End = LineFeed;
        }
        line.Bytes = bytes.mid(start, end - start);
        line.Text = Decode(line.Bytes);
        FLines.append(line);
        start = lineFeed < 0 ? bytes.size() : lineFeed + 1;
    }
}

QString TMemIniFile::Decode(const QByteArray& bytes) const
{
    if (FUtf8)
        return QString::fromUtf8(bytes);
    return IsAscii(bytes) ? QString::fromLatin1(bytes) : FromGbk(bytes);
}

QByteArray TMemIniFile::Encode(const QString& text) const
{
    return FUtf8 ? text.toUtf8() : ToGbk(text);
}

int TMemIniFile::FindValueLine(const QString& section, const QString& key) const
{
    bool inSection = false;
    for (int i = 0; i < FLines.size(); ++i) {
        if (const auto name = SectionName(FLines[i].Text)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (inSection && SameName(KeyName(FLines[i].Text), key))
            return i;
    }
    return -1;
}

// New lines end as the file's lines do: LF-only files stay LF-only.
QByteArray TMemIniFile::LineEnd() const
{
    for (const TLine& line : FLines)
        if (line.End == LineFeed || line.End == CarriageReturnLineFeed)
            return line.End;
    return CarriageReturnLineFeed;
}

void TMemIniFile::InsertLine(int at, const QByteArray& bytes)
{
    const QByteArray end = LineEnd();
    if (at > 0 && FLines[at - 1].End.isEmpty())
        FLines[at - 1].End = end;
    else if (at > 0 && FLines[at - 1].End == CarriageReturn)
        FLines[at - 1].End = CarriageReturnLineFeed;
    FLines.insert(at, TLine{bytes, end, Decode(bytes)});
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return std::any_of(FLines.begin(), FLines.end(),
                       [&](const TLine& line) { return IsSectionNamed(line.Text, section); });
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindValueLine(section, key) >= 0;
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& def) const
{
    const int i = FindValueLine(section, key);
    return i < 0 ? def : ValueOf(FLines[i].Text);
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int value = def;
    return TIniFile::TryParseInteger(ReadString(section, key, QString()), value) ? value : def;
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
        throw WriteFailure(FFileName);
    const int at = FindValueLine(section, key);
    if (at >= 0) {
        // The key's own bytes stay; the value after the first '=' is replaced. In GBK as in
        // UTF-8 the byte of '=' is never part of another character.
        TLine& line = FLines[at];
        QByteArray bytes = line.Bytes.left(line.Bytes.indexOf('=') + 1) + Encode(value);
        if (bytes == line.Bytes)
            return;
        line.Bytes = std::move(bytes);
        line.Text = Decode(line.Bytes);
        FModified = true;
        return;
    }
    FModified = true;
    const QByteArray entry = Encode(key + QLatin1Char('=') + value);
    int sectionLine = -1;
    for (int i = 0; i < FLines.size() && sectionLine < 0; ++i)
        if (IsSectionNamed(FLines[i].Text, section))
            sectionLine = i;
    if (sectionLine < 0) {
        InsertLine(FLines.size(), Encode(QLatin1Char('[') + section + QLatin1Char(']')));
        InsertLine(FLines.size(), entry);
        return;
    }
    // After the last non-blank line of the section, so the blank line that parts it from the
    // next section stays where it was.
    int last = sectionLine;
    for (int i = sectionLine + 1; i < FLines.size() && !IsSection(FLines[i].Text); ++i)
        if (!TrimBlanks(FLines[i].Text).isEmpty())
            last = i;
    InsertLine(last + 1, entry);
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::DeleteKey(const QString& section, const QString& key)
{
    bool removed = false;
    bool inSection = false;
    for (int i = 0; i < FLines.size();) {
        if (const auto name = SectionName(FLines[i].Text)) {
            inSection = SameName(*name, section);
        } else if (inSection && SameName(KeyName(FLines[i].Text), key)) {
            FLines.removeAt(i);
            removed = true;
            FModified = true;
            continue;
        }
        ++i;
    }
    return removed;
}

void TMemIniFile::UpdateFile(TSync sync) const
{
    // A file that could not be read is never written over: its other keys and sections would
    // be lost. A file marked read-only refuses the write, for every user as on Windows.
    if (!FReadable)
        throw WriteFailure(FFileName);
    const TTarget target(FFileName);
    if (FExists && target.ReadOnly)
        throw WriteFailure(FFileName);
    QByteArray bytes = FPrefix;
    for (const TLine& line : FLines)
        bytes += line.Bytes + line.End;
    if (!ReplaceFile(target, bytes, sync == TSync::ToDisk))
        throw WriteFailure(FFileName);
}

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TIniFile::SectionExists(const QString& section) const
{
    return TMemIniFile(FFileName).SectionExists(section);
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return TMemIniFile(FFileName).ValueExists(section, key);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return TMemIniFile(FFileName).ReadString(section, key, def);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    return TMemIniFile(FFileName).ReadInteger(section, key, def);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return TMemIniFile(FFileName).ReadBool(section, key, def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    TMemIniFile ini(FFileName);
    ini.WriteString(section, key, value);
    ini.UpdateFile();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    TMemIniFile ini(FFileName);
    // A file that could not be read may hold the key: UpdateFile then reports the failure.
    if (ini.DeleteKey(section, key) || !ini.Readable())
        ini.UpdateFile();
}

bool TIniFile::TryParseInteger(const QString& text, int& value)
{
    const auto allOf = [](QStringView digits, auto isDigit) {
        return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit);
    };
    QStringView t(text);
    const bool negative = t.startsWith(QLatin1Char('-'));
    if (negative || t.startsWith(QLatin1Char('+')))
        t = t.mid(1);
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$'))) {
        const QStringView digits = t.mid(t.startsWith(QLatin1Char('$')) ? 1 : 2);
        // Up to eight hexadecimal digits; the value is taken as the 32-bit pattern.
        const auto isHex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        };
        if (digits.size() > 8 || !allOf(digits, isHex))
            return false;
        v = qint32(digits.toUInt(nullptr, 16));
    } else {
        const auto isDecimal = [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        };
        if (!allOf(t, isDecimal))
            return false;
        // Leading zeros aside, more than ten digits never fit.
        while (t.size() > 1 && t.front() == QLatin1Char('0'))
            t = t.mid(1);
        if (t.size() > 10)
            return false;
        v = t.toLongLong();
        if (v > std::numeric_limits<qint32>::max() + qint64(negative ? 1 : 0))
            return false;
    }
    value = int(negative ? -v : v);
    return true;
}
