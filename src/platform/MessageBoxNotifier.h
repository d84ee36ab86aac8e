#pragma once

#include "OperatorNotification.h"

// Operator notifications of the desktop program: a message box without owner window.
class TMessageBoxNotifier : public TOperatorNotifier {
public:
    void Notify(const QString& caption, const QString& text, TNotifyIcon icon) override;
};
