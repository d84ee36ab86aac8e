#pragma once

#include <QString>

// Administrator password, listener ports and the door-lock issuing policy.
class TSysOption {
public:
    explicit TSysOption(QString fileName);

    void Load();
    // Writes every key in order and stops at the first it cannot write (Exception
    // "Unable to write to ..."). A plain-form password is stored hashed, and the
    // InitialAdminPassword it may have come from is removed from the file.
    void Save();

    // Callers pass the entry already trimmed. A clear-text Password from the file that is
    // entered right is stored in its hashed form at once (that key alone is written).
    bool CheckPassword(const QString& entry);
    void SetPassword(const QString& plain);
    // False when the file has neither Password nor InitialAdminPassword: no entry is accepted
    // until an administrator password has been set.
    bool HasPassword() const { return FHasPassword; }

    static QString HashPassword(const QString& plain);
    static bool IsHashed(const QString& stored);

    static constexpr int HashIterations = 100000;

    int DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int PolicePortNo = 8885;
    int MemberPortNo = 8883;
    int ScanPortNo = 8881;
    QString FileName;
    QString Password;
    int DelayMinutes = 0;
    int DelayMinutes2 = 0;

    // Site settings beyond the original file: which mode runs (as written in the file; see
    // RunModeFor), how long a PMS may take to deliver its request (0: no limit), how many
    // connections are served at once, which peers
    // may connect (empty: all), and an ODBC connection string that replaces Client.mdb.
    int InterfaceMode = 1;
    int RequestTimeoutSeconds = 60;
    int MaxConnections = 64;
    QString AllowedClients;
    QString DatabaseConnection;

private:
    void StoreHashedForm();

    bool FHasPassword = false;
    bool FPasswordKey = false; // Password came from its own key, not InitialAdminPassword
};
