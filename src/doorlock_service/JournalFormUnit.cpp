/*
 * Shows the card journal in a dialog. Each search builds a filter from the room and guest boxes
 * and, when the box is ticked, the date pickers. It asks DoorlockRecordManager for at most MaxRows
 * rows, fills the grid and explains the outcome in lblResult. Export writes exactly the rows the
 * grid holds, so the file matches the last search rather than a fresh query. The constructor sets
 * the pickers to the last seven days and runs a first search at once.
 */
#include "JournalFormUnit.h"

#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "ExeFolder.h"
#include "Fonts.h"
#include "Globals.h"
#include "OperatorNotification.h"
#include "SysOptionUnit.h"
#include "ui_JournalFormUnit.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Where the journal should be, for the operator: the ODBC connection without its password, or
// the Client.mdb file.
QString JournalSource()
{
    // A configured connection string wins over the file path. Without SysOption the file is named.
    if (SysOption && !SysOption->DatabaseConnection.isEmpty()) {
        // Matches PWD= or Password= in any case, with a braced value or one running to the next
        // semicolon; "DSN=x;PWD=abc;UID=y" becomes "DSN=x;PWD=***;UID=y", and the key is kept as
        // written.
        static const QRegularExpression secret(
            QStringLiteral("\\b(PWD|Password)\\s*=\\s*(\\{[^}]*\\}|[^;]*)"),
            QRegularExpression::CaseInsensitiveOption);
        QString connection = SysOption->DatabaseConnection;
        return connection.replace(secret, QStringLiteral("\\1=***"));
    }
    // Without a store object, the default Client.mdb beside the executable is named.
    return DoorlockRecordManager ? DoorlockRecordManager->DatabasePath
                                 : ExeFolder() + QStringLiteral("Client.mdb");
}

QString DateTimeText(const QDateTime& t)
{
    // Null or invalid times become empty cells rather than formatted text.
    return t.isValid() ? Clock::FormatDateTime(t) : QString();
}

// One CSV field as a spreadsheet reads it back unchanged. A text that begins like a formula
// (guest names come from the PMS) gets a leading apostrophe, so that opening the file never
// runs it.
QString CsvField(QString value)
{
    // Tab and carriage return count as formula starts too; "=1+1" is written as "'=1+1".
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    if (!value.isEmpty() && formulaStart.contains(value.front()))
        value.prepend(QLatin1Char('\''));
    // Quoting is needed only for a quote, comma or line break. Such a field is wrapped in quotes
    // with each inner quote doubled, so a"b becomes "a""b".
    static const QRegularExpression special(QStringLiteral("[\",\r\n]"));
    if (!value.contains(special))
        return value;
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The table as shown, header first: UTF-8 with a byte-order mark and CR LF line ends, which is
// what a spreadsheet on a Chinese Windows needs to read the names right.
QByteArray ShownTableCsv(const QTableWidget& grid)
{
    QString text;
    const auto addLine = [&text](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields)
            quoted << CsvField(field);
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    QStringList header;
    for (int column = 0; column < grid.columnCount(); ++column)
        header << grid.horizontalHeaderItem(column)->text();
    addLine(header);
    for (int row = 0; row < grid.rowCount(); ++row) {
        QStringList fields;
        for (int column = 0; column < grid.columnCount(); ++column) {
            const QTableWidgetItem* item = grid.item(row, column);
            // A cell that has no item exports as an empty field.
            fields << (item ? item->text() : QString());
        }
        addLine(fields);
    }
    // The three leading bytes are the UTF-8 byte-order mark.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace

TJournalForm::TJournalForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TJournalForm>())
{
    ui->setupUi(this);
    setFont(DialogFont());
    ConnectReported(ui->SearchBtn, &QPushButton::clicked, this, &TJournalForm::SearchBtnClick);
    ConnectReported(ui->DateFilterCheckBox, &QCheckBox::toggled, this,
                    &TJournalForm::DateFilterCheckBoxClick);
    ConnectReported(ui->ExportBtn, &QPushButton::clicked, this, &TJournalForm::ExportBtnClick);
    connect(ui->CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TJournalForm::~TJournalForm() = default;

void TJournalForm::FormCreate()
{
    // Uses Clock's time, so the default range follows the same clock as the journal's times.
    const QDate today = Clock::Now().date();
    ui->FromDatePicker->setDate(today.addDays(-7));
    ui->ToDatePicker->setDate(today);
    SearchBtnClick();
}

void TJournalForm::DateFilterCheckBoxClick()
{
    const bool on = ui->DateFilterCheckBox->isChecked();
    ui->FromDatePicker->setEnabled(on);
    ui->ToDatePicker->setEnabled(on);
}

void TJournalForm::SearchBtnClick()
{
    TDoorlockRecordManager::TIssueCardFilter filter;
    filter.RoomKey = ui->RoomKeyTxt->text().trimmed();
    filter.GuestName = ui->GuestNameTxt->text().trimmed();
    // With the box cleared, From and Until stay null and the search spans all dates.
    if (ui->DateFilterCheckBox->isChecked()) {
        // Both days whole: from the first day's midnight to the midnight after the last day.
        filter.From = Clock::WallClock(ui->FromDatePicker->date(), QTime(0, 0));
        filter.Until = Clock::WallClock(ui->ToDatePicker->date().addDays(1), QTime(0, 0));
    }
    // Without a store, the default entries have StoreOpen false, which leads to the
    // missing-database line below.
    const TDoorlockRecordManager::TIssueCardEntries found =
        DoorlockRecordManager ? DoorlockRecordManager->FindIssueCardRecords(filter, MaxRows)
                              : TDoorlockRecordManager::TIssueCardEntries();

    QTableWidget& grid = *ui->RecordGrid;
    // Clearing to zero first drops every item of the previous search before the new rows are made.
    grid.setRowCount(0);
    grid.setRowCount(int(found.Rows.size()));
    for (int row = 0; row < found.Rows.size(); ++row) {
        const TDoorlockRecordManager::TIssueCardEntry& entry = found.Rows[row];
        // The cell order must match the grid's column headers, which export also uses as the CSV
        // header. IsCopy picks the copy-card label, otherwise the new-card label.
        const QStringList cells{DateTimeText(entry.OpratingTime),
                                entry.RoomNo,
                                entry.CardNo,
                                entry.GuestName,
                                DateTimeText(entry.CardStart),
                                DateTimeText(entry.CardEnd),
                                entry.IsCopy ? QStringLiteral("复制卡") : QStringLiteral("新卡"),
                                entry.RegisterId};
        for (int column = 0; column < cells.size(); ++column)
            grid.setItem(row, column, new QTableWidgetItem(cells[column])); // owned by the grid
    }
    grid.resizeColumnsToContents();
    // Export is offered only when there are rows to write.
    ui->ExportBtn->setEnabled(grid.rowCount() > 0);

    // The first matching case wins: a closed store, then a read error, then the row cap, then no
    // rows, and otherwise the count.
    if (!found.StoreOpen)
        ui->lblResult->setText(QStringLiteral("没有发卡记录数据库：") + JournalSource());
    else if (!found.Error.isEmpty())
        ui->lblResult->setText(QStringLiteral("读取发卡记录失败：") + found.Error);
    else if (found.MoreMatch)
        ui->lblResult->setText(
            QStringLiteral("只显示最新的 %1 条；还有更多记录符合条件，请缩小查询范围。")
                .arg(MaxRows));
    else if (found.Rows.isEmpty())
        ui->lblResult->setText(QStringLiteral("没有符合条件的发卡记录。"));
    else
        ui->lblResult->setText(QStringLiteral("共 %1 条发卡记录。").arg(found.Rows.size()));
}

void TJournalForm::ExportBtnClick()
{
    // Suggests a name stamped with the current time, in the user's Documents folder.
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("发卡记录-") +
                      Clock::Now().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                      QStringLiteral(".csv"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"), suggested,
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the operator cancelled the dialog.
    if (path.isEmpty())
        return;
    const QByteArray csv = ShownTableCsv(*ui->RecordGrid);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or a failed commit leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        NotifyOperator(QStringLiteral("提示"),
                       QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()),
                       TNotifyIcon::Error);
        return;
    }
    // The count is the grid's row count, the same rows just written.
    NotifyOperator(
        QStringLiteral("提示"),
        QStringLiteral("已导出 %1 条发卡记录到 %2").arg(ui->RecordGrid->rowCount()).arg(path),
        TNotifyIcon::Information);
}
