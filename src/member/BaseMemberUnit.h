#pragma once

#include <QString>

// The member-card reader and writer as the program sees it. The base does nothing and reports
// failure; a device class for a particular reader overrides it.
class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptions() {}
    virtual void OpenPort() {}
    virtual void ClosePort() {}
    // Kept in its place for readers that need it; nothing in the program calls it.
    virtual void ResetPort() {}
    virtual void Beep() {}
    // Channel: -1 the hotel's own member card, 11 the alliance card, or what the PMS sends.
    virtual bool WriteCard(const QString& CardNo, const QString& Extra1, const QString& Extra2,
                           const QString& Extra3, int Channel)
    {
        Q_UNUSED(CardNo)
        Q_UNUSED(Extra1)
        Q_UNUSED(Extra2)
        Q_UNUSED(Extra3)
        Q_UNUSED(Channel)
        return false;
    }
    virtual bool ReadCard(bool ReadOption, QString& CardNo, QString& Password, QString& ExpireDate,
                          QString& GuestName, QString& Score, int Channel)
    {
        Q_UNUSED(ReadOption)
        Q_UNUSED(CardNo)
        Q_UNUSED(Password)
        Q_UNUSED(ExpireDate)
        Q_UNUSED(GuestName)
        Q_UNUSED(Score)
        Q_UNUSED(Channel)
        return false;
    }
};
