#pragma once

#include <QString>

// The folder of the running executable, with its trailing separator: every file of the
// program (Option.ini, the daily log, Client.mdb, LockSDK.dll) lies there.
QString ExeFolder();
