#pragma once

#include "MessageHandler.h"

#include <QString>
#include <functional>
#include <memory>

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;

// The process-wide settings, log and record store, created in this order from the files in
// `folder` and released in reverse order.
class TProcessObjects {
public:
    explicit TProcessObjects(const QString& folder);
    ~TProcessObjects();
    TProcessObjects(const TProcessObjects&) = delete;
    TProcessObjects& operator=(const TProcessObjects&) = delete;

private:
    std::unique_ptr<TOption> FOption;
    std::unique_ptr<TLogFile> FLogFile;
    std::unique_ptr<TSysOption> FSysOption;
    std::unique_ptr<TDoorlockRecordManager> FRecordManager;
};

// The main sequence: the single-instance guard, the device of the configured mode created and
// opened, `runInterface` (which registers the device and serves until the operator or the
// supervisor ends the run), the device closed and destroyed even on errors, the guard released.
// Returns runInterface's exit code, 0 when another instance runs, 1 when the guard cannot be
// created.
int RunMainSequence(const std::function<int()>& runInterface);

// The message handler of each interface mode.
THandlerFactory HandlerFactoryFor(int mode);
// The mode's title: window caption and application title.
QString InterfaceTitle(int mode);
