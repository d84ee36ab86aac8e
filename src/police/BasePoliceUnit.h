#pragma once

#include <QString>

// The guest record a police ID reader has captured: identity document, room and arrival.
class TGuest {
public:
    QString RoomNo;
    QString EnterTime;
    QString IdCardType; // carried by readers, not read by this program
    QString IdCardNo;
    QString Name;
    QString Nationality;
    QString GenderID;   // must be an integer
    QString Salutation; // carried by readers, not read by this program
    QString CountryCode;
    QString ProvinceCode;
    QString Address;
    QString Birthday;
};

// The police ID reader as the program sees it. GetGuest hands out the record the device holds
// (the device keeps it), or nullptr when it holds none.
class TBasePolice {
public:
    virtual ~TBasePolice() = default;
    virtual void ShowOptions() {}
    virtual const TGuest* GetGuest() { return nullptr; }
};
