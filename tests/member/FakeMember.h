/*
 * Stands in for the member-card device: every call is appended to Calls as one text, with its name
 * and arguments joined by '|', so a test can compare the exact calls and their order. WriteCard
 * and ReadCard both return Result. ReadCard copies the five texts of Card into its outputs in
 * order unless LeaveOutputs is set, in which case the caller's strings stay untouched.
 */
#pragma once

#include "BaseMemberUnit.h"

#include <QStringList>

// A member-card device that answers as the test says and remembers what it was asked.
class TFakeMember : public TBaseMember {
public:
    void OpenPort() override { Calls << QStringLiteral("OpenPort"); }
    void ClosePort() override { Calls << QStringLiteral("ClosePort"); }
    void Beep() override { Calls << QStringLiteral("Beep"); }
    bool WriteCard(const QString& CardNo, const QString& Extra1, const QString& Extra2,
                   const QString& Extra3, int Channel) override
    {
        Calls << QStringList{QStringLiteral("WriteCard"), CardNo, Extra1, Extra2, Extra3,
                             QString::number(Channel)}
                     .join(QLatin1Char('|'));
        return Result;
    }
    bool ReadCard(bool ReadOption, QString& CardNo, QString& Password, QString& ExpireDate,
                  QString& GuestName, QString& Score, int Channel) override
    {
        Calls << QStringList{QStringLiteral("ReadCard"),
                             ReadOption ? QStringLiteral("yes") : QStringLiteral("no"),
                             QString::number(Channel)}
                     .join(QLatin1Char('|'));
        if (LeaveOutputs)
            return Result;
        CardNo = Card[0];
        Password = Card[1];
        ExpireDate = Card[2];
        GuestName = Card[3];
        Score = Card[4];
        return Result;
    }

    // Setting Result to false makes both WriteCard and ReadCard report failure.
    bool Result = true;
    bool LeaveOutputs = false;
    // Order is card number, password, expiry date, guest name, score. The card number holds a
    // space, a hyphen and CRLF so filtering can be checked, and the password holds an ampersand
    // that must be escaped in answers.
    QStringList Card{QStringLiteral("12 34-AB\r\n"), QStringLiteral("pw&1"),
                     QStringLiteral("2027-12-31"), QStringLiteral("张三"), QStringLiteral("150")};
    QStringList Calls;
};
