#pragma once

// The process-wide objects. Start-up creates them in this order and releases them in reverse;
// the device references never own their devices. Tests set them to their own instances.
class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TBasePolice;
class TBaseMember;
class TMainForm;

extern TOption* Option;
extern TLogFile* LogFile;
extern TSysOption* SysOption;
extern TDoorlockRecordManager* DoorlockRecordManager;
extern TBaseDoorlock* Doorlock;
extern TBasePolice* PoliceDevice;
extern TBaseMember* MemberDevice;
extern int InterfaceMode; // 1 door lock, 2 police, 3 member card; 0 until set
extern TMainForm* MainForm;
