#pragma once

#include "BaseMemberUnit.h"

#include <QMutex>

// A stand-in for a member-card reader, until a site adds the class for its real one: a reader
// holding one card, kept in the [Reader] section of MemberCards.ini beside the executable.
// A write stores the card number, the three extra texts as Password, ExpireDate and GuestName,
// and the channel; a read fails while no card number is there.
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
