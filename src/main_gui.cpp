// tarnelvexa: the desktop program at the front desk.
#include "ExeFolder.h"
#include "GbkCheck.h"
#include "Globals.h"
#include "MainFormUnit.h"
#include "MessageBoxNotifier.h"
#include "OptionFormUnit.h"
#include "StartupUnit.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    TMessageBoxNotifier messageBoxes;
    SetOperatorNotifier(&messageBoxes);
    InstallLockTypeDialog();
    int result = 1;
    if (CheckGbkConverter()) {
        TProcessObjects objects(ExeFolder());
        result = RunMainSequence([] {
            // The main window's modal loop is the only loop; closing it ends the run.
            auto form = std::make_unique<TMainForm>();
            MainForm = form.get();
            form->show();
            const int code = QApplication::exec();
            MainForm = nullptr;
            return code;
        });
    }
    SetOperatorNotifier(nullptr);
    return result;
}
