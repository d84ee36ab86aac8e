/*
 * Shows a notification as a modal message box with one OK button. Error maps to Critical,
 * Information to Information, and any other icon to none.
 */
#include "MessageBoxNotifier.h"

#include <QMessageBox>

void TMessageBoxNotifier::Notify(const QString& caption, const QString& text, TNotifyIcon icon)
{
    const QMessageBox::Icon shown = icon == TNotifyIcon::Error         ? QMessageBox::Critical
                                    : icon == TNotifyIcon::Information ? QMessageBox::Information
                                                                       : QMessageBox::NoIcon;
    QMessageBox box(shown, caption, text, QMessageBox::Ok);
    box.exec();
}
