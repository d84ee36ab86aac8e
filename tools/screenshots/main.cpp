// Renders the main window and every dialog into PNG files, for the user guide.
// Usage: tarnelvexa-screenshots FOLDER   (run under a display, e.g. xvfb-run)
#include "AboutFormUnit.h"
#include "BaseDoorlockUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DoorlockTestFormUnit.h"
#include "Globals.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MemberTestFormUnit.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace {

void Save(QWidget& widget, const QString& folder, const QString& name)
{
    widget.show();
    QApplication::processEvents();
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    widget.hide();
}

// Each dialog as it opens, created for its picture and destroyed after it.
template <class TForm> void SaveDialog(const QString& folder, const QString& name)
{
    TForm form;
    Save(form, folder, name);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    QTemporaryDir work;
    TOption option(work.filePath(QStringLiteral("Option.ini")));
    TLogFile log(work.filePath(QStringLiteral("x.LOG")));
    TSysOption sysOption(work.filePath(QStringLiteral("Option.ini")));
    sysOption.DoorlockPortNo = 0;
    Option = &option;
    LogFile = &log;
    SysOption = &sysOption;
    TBaseDoorlock device;
    Doorlock = &device;
    InterfaceMode = 1;
    {
        TMainForm form;
        form.findChild<QPlainTextEdit*>(QStringLiteral("InfoMemo"))
            ->appendPlainText(QStringLiteral("收到消息: 2008-05-01 14:00:00 房间(301)发卡成功"));
        Save(form, folder, QStringLiteral("main-window"));
    }
    SaveDialog<TAboutForm>(folder, QStringLiteral("about"));
    SaveDialog<TCheckPasswordForm>(folder, QStringLiteral("check-password"));
    SaveDialog<TChangePasswordForm>(folder, QStringLiteral("change-password"));
    SaveDialog<TOptionForm>(folder, QStringLiteral("lock-type"));
    SaveDialog<TDoorlockTestForm>(folder, QStringLiteral("doorlock-test"));
    SaveDialog<TMemberTestForm>(folder, QStringLiteral("member-test"));
    return 0;
}
