#pragma once

#include "BaseMemberUnit.h"

#include <QMutex>

// A stand-in for a member-card reader, until a site adds the class for its real one: a reader
// holding one card, kept in the [Reader] section of MemberCards.ini beside the executable.
// A write stores the card number, the three extra texts as Password, ExpireDate and GuestName,
// and the channel, and clears the Score; it is refused (false, and a log line saying why) when
// a text holds a line break or the file cannot be read. A read fails while no card number is
// there.
class TStandInMemberDevice : public TBaseMember {
public:
    explicit TStandInMemberDevice(QString fileName);

    void ShowOptions() override;
    void OpenPort() override;
    void ClosePort() override;
    void Beep() override;
    bool WriteCard(const QString& CardNo, const QString& Extra1, const QString& Extra2,
                   const QString& Extra3, int Channel) override;
    bool ReadCard(bool ReadOption, QString& CardNo, QString& Password, QString& ExpireDate,
                  QString& GuestName, QString& Score, int Channel) override;

    const QString FileName;

private:
    QMutex FLock;
};
