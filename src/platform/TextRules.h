#pragma once

#include <QString>

// Removes leading and trailing characters with codes of 32 and below (blanks and control
// characters), as the PMS protocol and the password entries expect.
inline QString TrimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}
