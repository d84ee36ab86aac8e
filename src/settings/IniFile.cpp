#include "IniFile.h"

#include "Error.h"
#include "GbkText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The section name of a "[name]" line, or a null text for any other line.
QString SectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype end = t.indexOf(QLatin1Char(']'));
    return end < 0 ? t.mid(1).trimmed() : t.mid(1, end - 1).trimmed();
}

bool IsSection(const QString& line)
{
    return !SectionName(line).isNull();
}

// The key name of a "key=value" line, or a null text for a comment or any other line.
QString KeyName(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : t.left(eq).trimmed();
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool IsReadOnly(const QString& fileName)
{
    const QFileInfo info(fileName);
    return !(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable();
}

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

QStringList TIniFile::ReadLines(bool* exists) const
{
    QFile file(FFileName);
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(FromGbk(line));
    }
    // A final line end leaves one empty piece behind; it is not a line of the file.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int TIniFile::FindValueLine(const QStringList& lines, const QString& section,
                            const QString& key) const
{
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = SectionName(lines[i]);
        if (!name.isNull()) {
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && SameName(KeyName(lines[i]), key))
            return i;
    }
    return -1;
}

bool TIniFile::SectionExists(const QString& section) const
{
    const QStringList lines = ReadLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return SameName(SectionName(line), section); });
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindValueLine(ReadLines(), section, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const QStringList lines = ReadLines();
    const int i = FindValueLine(lines, section, key);
    if (i < 0)
        return def;
    const QString& line = lines[i];
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed().left(MaxValueLength);
}

bool TIniFile::TryParseInteger(const QString& text, int& value)
{
    QString t = text;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$'))) {
        const QString digits = t.mid(t.startsWith(QLatin1Char('$')) ? 1 : 2);
        // Up to eight hexadecimal digits; the value is taken as the 32-bit pattern.
        if (digits.isEmpty() || digits.size() > 8 || digits.startsWith(QLatin1Char('+')) ||
            digits.startsWith(QLatin1Char('-')))
            return false;
        const quint32 bits = digits.toUInt(&ok, 16);
        v = qint32(bits);
    } else {
        if (t.isEmpty() || !t.front().isDigit())
            return false;
        v = t.toLongLong(&ok, 10);
        if (ok && (v > std::numeric_limits<qint32>::max() + qint64(negative ? 1 : 0)))
            return false;
    }
    if (!ok)
        return false;
    value = int(negative ? -v : v);
    return true;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int value = def;
    return TryParseInteger(ReadString(section, key, QString()), value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    bool exists = false;
    QStringList lines = ReadLines(&exists);
    const QString entry = key + QLatin1Char('=') + value;
    const int at = FindValueLine(lines, section, key);
    if (at >= 0) {
        const QString& old = lines[at];
        lines[at] = old.left(old.indexOf(QLatin1Char('='))) + QLatin1Char('=') + value;
    } else {
        int sectionLine = -1;
        for (int i = 0; i < lines.size() && sectionLine < 0; ++i)
            if (SameName(SectionName(lines[i]), section))
                sectionLine = i;
        if (sectionLine < 0) {
            lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
            lines.append(entry);
        } else {
            // After the last non-blank line of the section, so the blank line that parts it
            // from the next section stays where it was.
            int last = sectionLine;
            for (int i = sectionLine + 1; i < lines.size() && !IsSection(lines[i]); ++i)
                if (!lines[i].trimmed().isEmpty())
                    last = i;
            lines.insert(last + 1, entry);
        }
    }

    QByteArray bytes;
    for (const QString& line : lines)
        bytes += ToGbk(line) + "\r\n";

    const Exception failure(QStringLiteral("Unable to write to %1").arg(FFileName));
    // A file marked read-only refuses the write, for every user as on Windows, instead of
    // being replaced.
    if (exists && IsReadOnly(FFileName))
        throw failure;
    QSaveFile file(FFileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw failure;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
