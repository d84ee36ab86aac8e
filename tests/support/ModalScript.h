#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the modal windows that a test's action opens: each time a modal window becomes the
// active one, the next step is applied to it. A window that comes when no step is left is
// closed and noted, so a test never hangs on a dialog it did not expect. Keep it on the test
// function's stack: its timer ends with it and never reaches a later test.
//
// A step that opens a further dialog must not wait for it: click with QueuedClick, and give the
// further dialog a step of its own.
class TModalScript : public QObject {
public:
    using TStep = std::function<void(QWidget&)>;

    explicit TModalScript(QList<TStep> steps = {});

    // Each modal window as it became active: class name, ':' and window title.
    QStringList Seen;

private:
    void Tick();

    QList<TStep> FSteps;
    QPointer<QWidget> FCurrent;
    QTimer FTimer;
};

// Clicks a button once the current step has returned.
void QueuedClick(QObject* button);
