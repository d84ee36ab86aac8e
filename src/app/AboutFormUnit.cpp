/*
 * Builds the about dialog: sets up the designer form, fixes its size, loads the image and connects
 * OK to accept. FormCreate then fills in the title for the current InterfaceMode, the version, the
 * rights notice and the company name.
 */
#include "AboutFormUnit.h"

#include "DeploymentTexts.h"
#include "Fonts.h"
#include "Globals.h"
#include "Resources.h"
#include "StartupUnit.h"
#include "ui_AboutFormUnit.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutForm>())
{
    ui->setupUi(this);
    setFont(DialogFont());
    setFixedSize(size());
    InitResources();
    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/icons/about.xpm")).scaled(64, 64));
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate()
{
    // Every mode shows its own title, the member-card mode included.
    const QString title = InterfaceTitle(InterfaceMode);
    setWindowTitle(QStringLiteral("关于 ") + title);
    ui->lblAppTitle->setText(title);
    ui->lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
    ui->lblRights->setText(RightsNotice());
    ui->lblCompany->setText(CompanyName());
}
