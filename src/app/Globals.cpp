/*
 * Defines the process-wide pointers, each null and the interface mode zero until start-up sets
 * them.
 */
#include "Globals.h"

TOption* Option = nullptr;
TLogFile* LogFile = nullptr;
TSysOption* SysOption = nullptr;
TDoorlockRecordManager* DoorlockRecordManager = nullptr;
TBaseDoorlock* Doorlock = nullptr;
TBasePolice* PoliceDevice = nullptr;
TBaseMember* MemberDevice = nullptr;
int InterfaceMode = 0;
TMainForm* MainForm = nullptr;
