/*
 * A 10 ms timer polls for the active modal window and, once for each new window, records it in
 * Seen and then either runs the next step on it or closes it.
 */
#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>

TModalScript::TModalScript(QList<TStep> steps) : FSteps(std::move(steps))
{
    connect(&FTimer, &QTimer::timeout, this, &TModalScript::Tick);
    FTimer.start(10);
}

void TModalScript::Tick()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A window already handled is skipped while it stays active, so a step runs only once for each
    // window.
    if (!modal || modal == FCurrent)
        return;
    FCurrent = modal;
    Seen << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(':') +
                modal->windowTitle();
    if (FSteps.isEmpty()) {
        modal->close();
        return;
    }
    const TStep step = FSteps.takeFirst();
    step(*modal);
}

void QueuedClick(QObject* button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}
