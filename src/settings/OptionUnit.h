#pragma once

#include <QString>

// The lock type chosen for the card encoder and a card number kept for the site.
class TOption {
public:
    explicit TOption(QString fileName);

    void Load();
    // Throws Exception("Unable to write to ...") at the first key it cannot write.
    void Save();
    // 4 for exactly "4-T57", 5 for any other text.
    int LockTypeNo() const;

    QString FileName;
    QString DoorLockType = QStringLiteral("4-T57");
    qint64 CurrentCardNo = 1;
};
