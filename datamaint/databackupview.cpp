/*
 * Runs a one-shot backup of the device data onto the mounted medium, then reboots the device. A
 * click, or an automatic start two seconds after construction when PageForm::startsByItself
 * agrees, hides the button and arms a short timer. The timer slot reads the serial number and
 * timestamp, chooses the next backup index, creates the serial's folder if needed and runs the
 * medium's backup script. A second timer then checks the archive against its MD5 file. Every path
 * ends in handleRebootCount. snum, mTimeStamp and backIndex must stay unchanged between
 * doDataBackUp and the check, because the expected file names are rebuilt from them.
 */
#include "databackupview.h"

#include "pageform.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// Builds the page's four widgets through PageForm helpers; the pointers stay null until setupUi
// runs, so the constructor calls it before anything touches them.
class Ui_DataBackupView {
public:
    QLabel* label_title = nullptr;
    QPushButton* pb_backup = nullptr;
    QLabel* label_note = nullptr;
    QLabel* label_renote = nullptr;

    void setupUi(QWidget* page)
    {
        PageForm::setupPage(page, "DataBackupView");
        label_title =
            PageForm::makeLabel(page, "label_title", PageForm::titleRect(), 18, 75,
                                QCoreApplication::translate("DataBackupView", "數據備份"));
        pb_backup = PageForm::makeButton(page, "pb_backup", PageForm::pageButtonRect(),
                                         QCoreApplication::translate("DataBackupView", "開始備份"));
        label_note =
            PageForm::makeLabel(page, "label_note", PageForm::noteRect(), 16, 50, QString());
        label_renote =
            PageForm::makeLabel(page, "label_renote", PageForm::renoteRect(), 16, 50, QString());
    }
};

// The automatic start goes through slot_autoBackUpTimeOut, which calls the click handler, so a
// page that starts by itself and a clicked page take the same path.
DataBackupView::DataBackupView(QWidget* parent)
    : QWidget(parent), ui(new Ui_DataBackupView), backIndex(0), rebootCount(5)
{
    ui->setupUi(this);
    connect(ui->pb_backup, &QPushButton::clicked, this, &DataBackupView::on_pb_backup_clicked);
    ui->label_renote->hide();
    // mPathBackData is the root of every path this page builds: the backup folder, the archives
    // and the script all lie under it.
    mPathBackData = Utils::getDevicePath();
    if (PageForm::startsByItself("DataBackupView", mPathBackData, ui->pb_backup, 1)) {
        QTimer::singleShot(Utils::delay(2000), this, &DataBackupView::slot_autoBackUpTimeOut);
    }
}

DataBackupView::~DataBackupView()
{
    delete ui;
}

void DataBackupView::updateLabelNote(const QString& text)
{
    PageForm::showNote(ui->label_note, text);
}

void DataBackupView::on_pb_backup_clicked()
{
    // The work runs from a later timer slot rather than here, so the hidden button and the busy
    // note can be painted before the backup work starts.
    QTimer::singleShot(Utils::delay(100), this, &DataBackupView::slot_toLoadTimeOut);
    ui->pb_backup->hide();
    updateLabelNote(tr("數據備份中，請稍後..."));
    ui->label_renote->hide();
    // Resetting the count lets each run start its countdown from the same value.
    rebootCount = 5;
}

void DataBackupView::slot_autoBackUpTimeOut()
{
    on_pb_backup_clicked();
}

void DataBackupView::slot_toLoadTimeOut()
{
    qDebug().noquote() << "==="
                       << "slot_toLoadTimeOut";
    doDataBackUp();
}

void DataBackupView::doDataBackUp()
{
    snum = Utils::serialNumber();
    qDebug().noquote() << "snum:" << snum;
    // Fourteen digits, year to second; the script argument and the later file check both use this
    // one stored value, so they cannot disagree.
    mTimeStamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    qDebug().noquote() << "Formatted DateTime:" << mTimeStamp;
    backupDir = mPathBackData + "/run/data";
    qDebug().noquote() << "backupDir :" << backupDir;
    // Without a mounted medium the path is the device's own storage: nothing
    // may be created there.
    if (!Utils::isMediumMounted()) {
        qDebug().noquote() << "Error: no medium mounted at" << mPathBackData;
        updateLabelNote(Utils::noMediumNote());
        handleRebootCount();
        return;
    }
    // checkBackIndex leaves backIndex unchanged (0 from the constructor) when the serial number is
    // refused or the folder cannot be made; the && then skips the script entirely and goes to the
    // countdown.
    checkBackIndex();
    if (backIndex != 0 && runBackupSH() == 0) {
        updateLabelNote(tr("備份數據檢查中......"));
        // The check is deferred so the checking note shows first; slot_toCheckTimeOut starts the
        // countdown itself, hence the return.
        QTimer::singleShot(Utils::delay(800), this, &DataBackupView::slot_toCheckTimeOut);
        return;
    }
    // No folder, or the script failed: its note stays up through the
    // countdown, so that it is seen before the reboot.
    handleRebootCount();
}

// Chooses backIndex for this run: the next free index when the serial's folder already exists, 1
// when it has just been created.
void DataBackupView::checkBackIndex()
{
    // The serial's folder, <device>/run/data/data-<serial>; backupBaseName expects the script's
    // archive inside it.
    const QString path = mPathBackData + "/run/data" + "/data-" + snum;
    qDebug().noquote() << "==="
                       << "checkBackIndex"
                       << " path " << path;
    // A serial number holding a separator would lead the folder (and every
    // file name derived from it) out of the backup folder.
    if (!Utils::isSafeSerialNumber(snum)) {
        qDebug().noquote() << "Error Failed to create path:" << path;
        updateLabelNote(tr("創建備份檔夾失敗"));
        return;
    }
    if (QFileInfo(path).isDir()) {
        qDebug().noquote() << "Path already exists:" << path;
        backIndex = findBackIndex(path);
        qDebug().noquote() << "==="
                           << "checkBackIndex"
                           << " backIndex " << backIndex;
        return;
    }
    if (QDir().mkpath(path)) {
        qDebug().noquote() << "Path created successfully:" << path;
        backIndex = 1;
    } else {
        qDebug().noquote() << "Error Failed to create path:" << path;
        updateLabelNote(tr("創建備份檔夾失敗"));
    }
}

// Returns one more than the highest trailing index among the folder's data-*.tar files. Example:
// data-A-t-1.tar and data-A-t-3.tar end in pieces "1" and "3", so m becomes 3 and 4 is returned.
// With no such file the result is 1; if every last piece fails to parse, each counts as 0, m stays
// 1 and 2 is returned.
int DataBackupView::findBackIndex(const QString& dir)
{
    QDir d(dir);
    if (!d.exists())
        return 1;
    const QFileInfoList files = d.entryInfoList(
        QStringList {QStringLiteral("data-*.tar")},
        QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) {
        qDebug().noquote() << "not found right files ";
        return 1;
    }
    int m = 1;
    for (const QFileInfo& file : files) {
        // The backup's name is the file name less ".tar"; a dot in the serial
        // number must not cut it short.
        const QString base = file.fileName().left(file.fileName().size() - 4);
        // Splitting on '-' leaves the index as the last piece whatever the middle pieces hold.
        const QStringList pieces = base.split('-', Qt::KeepEmptyParts);
        if (pieces.size() < 2)
            continue;
        bool ok = false;
        int index = pieces.last().toInt(&ok, 10);
        if (!ok)
            index = 0;
        m = qMax(m, index);
    }
    return m + 1;
}

// The script is taken from the medium, under the same root as the data, and receives serial,
// timestamp, index and backup folder in that order. Only a finished run with exit code 0 returns
// 0; every other case has already put its own note on screen.
int DataBackupView::runBackupSH()
{
    const QString script = mPathBackData + "/run/" + "backup_script.sh";
    const ScriptRun run =
        Utils::runScript(QStringLiteral("runBackupSH"), script,
                         QStringList {snum, mTimeStamp, QString::number(backIndex), backupDir},
                         Utils::kBackupScriptLimitMs);
    switch (run.outcome) {
    case ScriptOutcome::Missing:
        updateLabelNote(tr("備份腳本不存在"));
        return 1;
    case ScriptOutcome::NotExecutable:
        updateLabelNote(tr("備份腳本不可運行"));
        return 1;
    case ScriptOutcome::NotStarted:
        updateLabelNote(tr("備份腳本運行失敗"));
        return 1;
    case ScriptOutcome::WaitFailed:
        // The busy note must not stay up as though the backup went on.
        updateLabelNote(tr("備份失敗 ：備份腳本執行錯誤"));
        return 1;
    case ScriptOutcome::Finished:
        break;
    }
    if (run.exitCode != 0)
        updateLabelNote(tr("備份失敗 ：備份腳本執行錯誤"));
    return run.exitCode;
}

// Example: serial A with index 4 gives <device>/run/data/data-A/data-A-<timestamp>-4, to which the
// check appends .tar and .md5.
QString DataBackupView::backupBaseName() const
{
    return mPathBackData + "/run/data" + "/data-" + snum + "/data-" + snum + "-" + mTimeStamp +
           "-" + QString::number(backIndex);
}

// Returns 1 when both files exist and the computed MD5 matches the recorded one, -1 without the
// archive, -2 without the MD5 file and -3 on a mismatch; the archive is tested first, so when both
// are missing the result is -1.
int DataBackupView::checkBackUpFiles()
{
    const QString name = backupBaseName();
    const QString dataFile = name + ".tar";
    const QString md5File = name + ".md5";
    qDebug().noquote() << "==="
                       << "checkBackUpFiles"
                       << " backUpFileName  " << dataFile;
    qDebug().noquote() << "==="
                       << "checkBackUpFiles"
                       << " backUpMd5FileName  " << md5File;
    if (!QFileInfo::exists(dataFile)) {
        qDebug().noquote() << "Error: backUpFile does not exist -" << dataFile;
        return -1;
    }
    if (!QFileInfo::exists(md5File)) {
        qDebug().noquote() << "Error: backUpMd5File does not exist -" << md5File;
        return -2;
    }
    const QString calMd5 = Utils::calculateFileMD5(dataFile);
    const QString fileMd5 = Utils::extractMD5FromFile(md5File);
    qDebug().noquote() << "==="
                       << "checkBackUpFiles"
                       << " calMd5 " << calMd5;
    qDebug().noquote() << "==="
                       << "checkBackUpFiles"
                       << " fileMd5 " << fileMd5;
    return Utils::md5Matches(calMd5, fileMd5) ? 1 : -3;
}

void DataBackupView::slot_toCheckTimeOut()
{
    qDebug().noquote() << "==="
                       << "slot_toCheckTimeOut";
    // The default branch takes -3 and any other value.
    switch (checkBackUpFiles()) {
    case 1:
        updateLabelNote(tr(" 備份成功 "));
        break;
    case -1:
        updateLabelNote(tr("備份失敗 ：備份檔不存在"));
        break;
    case -2:
        updateLabelNote(tr("備份失敗 ：備份檔MD5不不存在"));
        break;
    default:
        updateLabelNote(tr("備份失敗 ：備份檔校驗錯誤"));
        break;
    }
    handleRebootCount();
}

void DataBackupView::slot_toRebootCountTimeOut()
{
    handleRebootCount();
}

// Shared end of every run: while PageForm::countdownTick returns true, this method re-arms itself
// one Utils::delay(1000) later through slot_toRebootCountTimeOut; once it returns false, the
// device is rebooted with a note in label_renote. Whatever label_note shows stays up through the
// countdown.
void DataBackupView::handleRebootCount()
{
    qDebug().noquote() << "==="
                       << "handleRebootCount"
                       << " rebootCount " << rebootCount;
    if (PageForm::countdownTick(ui->label_renote, &rebootCount)) {
        QTimer::singleShot(Utils::delay(1000), this, &DataBackupView::slot_toRebootCountTimeOut);
        return;
    }
    PageForm::rebootWithNote(ui->label_renote);
}
