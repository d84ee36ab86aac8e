#pragma once

#include <QList>
#include <QString>

// Every message box of the program goes through here: the desktop program shows a message box,
// the service writes to standard error, tests record what the operator would have seen.
enum class TNotifyIcon { None, Information, Error };

class TOperatorNotifier {
public:
    virtual ~TOperatorNotifier() = default;
    virtual void Notify(const QString& caption, const QString& text, TNotifyIcon icon) = 0;
};

// Installs the process's notifier (not owned); nullptr returns to standard error.
void SetOperatorNotifier(TOperatorNotifier* notifier);
void NotifyOperator(const QString& caption, const QString& text, TNotifyIcon icon);
// For faults that end the process: standard error gets the message as well, so a supervisor or
// a script that started the program sees why it ended.
void NotifyOperatorAndStandardError(const QString& caption, const QString& text, TNotifyIcon icon);

class TStandardErrorNotifier : public TOperatorNotifier {
public:
    void Notify(const QString& caption, const QString& text, TNotifyIcon icon) override;
};

// Keeps every notification, for tests; installs itself for its lifetime.
class TNotificationRecorder : public TOperatorNotifier {
public:
    struct Entry {
        QString Caption;
        QString Text;
        TNotifyIcon Icon;
    };

    TNotificationRecorder();
    ~TNotificationRecorder() override;
    void Notify(const QString& caption, const QString& text, TNotifyIcon icon) override;

    QList<Entry> Entries;

private:
    TOperatorNotifier* FPrevious;
};

#include "Error.h"

#include <QCoreApplication>
#include <QObject>

// What the window framework does with an error that escapes an operator's action: an error box
// captioned with the application's title, and the window stays open.
template <class F> void ReportErrors(F&& action)
{
    try {
        action();
    } catch (const Exception& e) {
        NotifyOperator(QCoreApplication::applicationName(), e.Message(), TNotifyIcon::Error);
    } catch (const std::exception& e) {
        NotifyOperator(QCoreApplication::applicationName(), QString::fromLocal8Bit(e.what()),
                       TNotifyIcon::Error);
    }
}

// Binds a window's handler to a control's signal; errors out of the handler are reported.
template <class Sender, class Signal, class Owner>
void ConnectReported(Sender* sender, Signal signal, Owner* owner, void (Owner::*handler)())
{
    QObject::connect(sender, signal, owner,
                     [owner, handler] { ReportErrors([owner, handler] { (owner->*handler)(); }); });
}
