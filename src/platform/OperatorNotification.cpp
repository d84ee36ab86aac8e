/*
 * Routes operator notifications to the one installed notifier, and to the standard-error notifier
 * while none is set. Lock guards only the Current pointer, so Notify itself runs outside it. A
 * recorder puts itself in place of the current notifier and restores the previous one when
 * destroyed, so recorders must end in reverse order of creation.
 */
#include "OperatorNotification.h"

#include <QMutex>
#include <cstdio>

namespace {
TStandardErrorNotifier StandardError;
TOperatorNotifier* Current = nullptr;
QMutex Lock;
} // namespace

void SetOperatorNotifier(TOperatorNotifier* notifier)
{
    QMutexLocker locker(&Lock);
    Current = notifier;
}

static TOperatorNotifier* CurrentNotifier()
{
    QMutexLocker locker(&Lock);
    return Current ? Current : &StandardError;
}

void NotifyOperator(const QString& caption, const QString& text, TNotifyIcon icon)
{
    CurrentNotifier()->Notify(caption, text, icon);
}

void NotifyOperatorAndStandardError(const QString& caption, const QString& text, TNotifyIcon icon)
{
    TOperatorNotifier* notifier = CurrentNotifier();
    notifier->Notify(caption, text, icon);
    // Skipped when standard error is already the current notifier, so that the message is not
    // written twice.
    if (notifier != &StandardError)
        StandardError.Notify(caption, text, icon);
}

void TStandardErrorNotifier::Notify(const QString& caption, const QString& text, TNotifyIcon)
{
    const QByteArray line = (caption + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

TNotificationRecorder::TNotificationRecorder() : FPrevious(nullptr)
{
    QMutexLocker locker(&Lock);
    FPrevious = Current;
    Current = this;
}

TNotificationRecorder::~TNotificationRecorder()
{
    SetOperatorNotifier(FPrevious);
}

void TNotificationRecorder::Notify(const QString& caption, const QString& text, TNotifyIcon icon)
{
    Entries.append({caption, text, icon});
}
