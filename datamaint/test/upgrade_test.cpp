// Upgrade page: package choice, MD5 check of the whole package before
// anything runs, version comparison with /etc/version.cfg under the root,
// the script's result judged by the new version, every note.

#include "dataupgradeview.h"
#include "fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {

// The successful run expects this checking note first, then the package name, then kUpgrading,
// then the outcome note.
const char kChecking[] = "升級包檢測中，請稍後...";
const char kUpgrading[] = "升级中...";

// Unpacks the package over the root, which installs its etc/version.cfg.
const char kUpgradeScript[] = "#!/bin/sh\n"
                              "tar -xf \"$4/$2\" -C \"@ROOT@\" || exit 9\n";

class UpgradeTest : public MediumTest {
protected:
    void SetUp() override
    {
        MediumTest::SetUp();
        // Every case starts with V2.0 installed, so a package made for any other version string is
        // run, and a script that leaves this file alone is judged not updated.
        writeFile(root() + "/etc/version.cfg", "V2.0\n");
    }

    // The folder the page lists for packages, passed as the script's fourth argument; its removal
    // ends the wait in the same-version test.
    QString upgradeDir() const { return medium() + "/run/upgrade"; }

    // A package "update-<version>.tar" that installs version.cfg = `installs`,
    // with its md5sum file "<package>.md5".
    QString makePackage(const QString& version, const QString& installs, bool withMd5 = true)
    {
        // Each version gets its own source tree, so two packages made in one case keep their own
        // version.cfg.
        const QString src = root() + "/pkg/" + version;
        writeFile(src + "/etc/version.cfg", (installs + "\n").toUtf8());
        writeFile(src + "/home/app/payload.bin", QByteArray(10000, '\x11'));
        QDir().mkpath(upgradeDir());
        const QString name = "update-" + version + ".tar";
        // The archive holds etc and home relative to the source, so kUpgradeScript's tar -xf into
        // the root overwrites etc/version.cfg with `installs`.
        sh("tar -cf '" + upgradeDir() + "/" + name + "' -C '" + src + "' etc home");
        if (withMd5)
            sh("cd '" + upgradeDir() + "' && md5sum '" + name + "' > '" + name + ".md5'");
        return name;
    }

    void runUpgrade(DataUpgradeView& page)
    {
        // Only for runs that end in a reboot; the same-version test clicks by itself because that
        // run waits for the medium instead.
        page.findChild<QPushButton*>("pb_upgraded")->click();
        ASSERT_TRUE(waitForReboot());
    }

    // cat keeps the trailing newline, so expected versions are written as "V2.1\n".
    QString installedVersion() const { return sh("cat '" + root() + "/etc/version.cfg'"); }

    static QString note(DataUpgradeView& page)
    {
        // The latest note; label_renote holds the line about the reboot and the medium.
        return page.findChild<QLabel*>("label_note")->text();
    }
    static QString renote(DataUpgradeView& page)
    {
        return page.findChild<QLabel*>("label_renote")->text();
    }
};

TEST_F(UpgradeTest, PackageIsVerifiedInstalledAndCheckedByVersion)
{
    const QString pkg = makePackage("V2.1", "V2.1");
    writeScript("upgrade_script.sh", kUpgradeScript);
    DataUpgradeView page;
    EXPECT_EQ(page.objectName(), "DataUpgradeView");
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.findChild<QLabel*>("label_title")->text(), "軟體升級");
    EXPECT_EQ(page.findChild<QPushButton*>("pb_upgraded")->text(), "開始升級");
    runUpgrade(page);
    ASSERT_EQ(runner->scriptCalls().size(), 1);
    const FixtureRunner::Call call = runner->scriptCalls().first();
    EXPECT_EQ(call.program, medium() + "/run/upgrade_script.sh");
    // The serial comes from the snum environment value (empty when it is unset), then the package
    // name, "0", and the package folder.
    EXPECT_EQ(call.arguments, (QStringList {"SN123", pkg, "0", upgradeDir()}));
    EXPECT_EQ(installedVersion(), "V2.1\n");
    // The outcome note comes after the script, judged by the version.cfg the package installed.
    EXPECT_EQ(capturedNotes(),
              (QStringList {kChecking, "升級包名稱 :" + pkg, kUpgrading, "升級成功"}));
    EXPECT_EQ(renote(page), "等待設備重啟，請拔出升級工具設備");
    EXPECT_EQ(runner->rebootCalls(), 1);
}

TEST_F(UpgradeTest, LastPackageByNameIsChosen)
{
    // Both names differ from the installed V2.0, so only text order decides which package is run.
    makePackage("V1.10", "V1.10");
    const QString chosen = makePackage("V1.9", "V1.9");  // sorts after V1.10 as text
    writeScript("upgrade_script.sh", kUpgradeScript);
    DataUpgradeView page;
    runUpgrade(page);
    ASSERT_EQ(runner->scriptCalls().size(), 1);
    EXPECT_EQ(runner->scriptCalls().first().arguments[1], chosen);
    EXPECT_EQ(note(page), "升級成功");
}

TEST_F(UpgradeTest, RejectedPackageRunsNothing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString finalNote;
    };
    const Case cases[] = {
        {"no upgrade folder", [] {}, "升級包不存在"},
        // The checking note must not stay up through the reboot.
        {"no package in the folder",
         [this] {
             QDir().mkpath(upgradeDir());
             writeFile(upgradeDir() + "/readme.txt", "x");
         },
         "升級包不存在"},
        {"empty folder", [this] { QDir().mkpath(upgradeDir()); }, "升級包不存在"},
        {"only a folder named like a package",
         [this] { QDir().mkpath(upgradeDir() + "/update-V2.2.tar"); }, "升級包不存在"},
        {"md5 missing; the older valid package is not tried",
         [this] {
             makePackage("V2.1", "V2.1");
             makePackage("V2.2", "V2.2", false);
         },
         "升級包校驗錯誤"},
        {"package changed after its md5",
         [this] {
             const QString p = makePackage("V2.2", "V2.2");
             sh("echo tail >> '" + upgradeDir() + "/" + p + "'");
         },
         "升級包校驗錯誤"},
        {"md5 of another package",
         [this] {
             const QString p = makePackage("V2.2", "V2.2");
             // A well-formed digest that does not match the package.
             sh("cd '" + upgradeDir() + "' && echo 00000000000000000000000000000000 > '" + p +
                ".md5'");
         },
         "升級包校驗錯誤"},
        {"upper-case digest",
         [this] {
             const QString p = makePackage("V2.2", "V2.2");
             // Only the case of the hex digits changes, so the digest is compared as exact text.
             sh("cd '" + upgradeDir() + "' && tr a-f A-F < '" + p + ".md5' > u && mv u '" + p +
                ".md5'");
         },
         "升級包校驗錯誤"},
        {"empty md5 file",
         [this] {
             const QString p = makePackage("V2.2", "V2.2");
             writeFile(upgradeDir() + "/" + p + ".md5", QByteArray());
         },
         "升級包校驗錯誤"},
    };
    for (const Case& c : cases) {
        // Each case starts without the upgrade folder; prepare builds only what that case needs.
        QDir(upgradeDir()).removeRecursively();
        c.prepare();
        writeScript("upgrade_script.sh", kUpgradeScript);
        // Clearing the calls and the log keeps the script and reboot counts to this case.
        runner->calls.clear();
        clearLog();
        {
            // The page is destroyed at the end of the block, before the next case builds a new
            // one.
            DataUpgradeView page;
            runUpgrade(page);
            EXPECT_EQ(note(page), c.finalNote) << c.name;
            EXPECT_EQ(renote(page), "等待設備重啟，請拔出升級工具設備") << c.name;
        }
        // A rejected package runs no script and leaves V2.0 installed, yet the page still reboots
        // once.
        EXPECT_TRUE(runner->scriptCalls().isEmpty()) << c.name;
        EXPECT_EQ(installedVersion(), "V2.0\n") << c.name;
        EXPECT_EQ(runner->rebootCalls(), 1) << c.name;
    }
}

TEST_F(UpgradeTest, ScriptOutcomes)
{
    struct Case {
        const char* name;
        QString script;  // empty: none on the medium
        bool executable;
        bool failWait;
        QString finalNote;
    };
    const Case cases[] = {
        {"exit 0 without changing the version", "#!/bin/sh\nexit 0\n", true, false,
         "升級失敗,軟體版本未更新"},
        {"exit 3", "#!/bin/sh\nexit 3\n", true, false, "升級失敗"},
        {"installs then exits 1", QString(kUpgradeScript) + "exit 1\n", true, false, "升級失敗"},
        {"wait fails", kUpgradeScript, true, true, "升級失敗"},
        {"missing", QString(), true, false, "升級腳本不存在"},
        {"not executable", kUpgradeScript, false, false, "升級腳本不可運行"},
        {"cannot start", "#!/nonexistent/interpreter\n", true, false, "升級腳本運行失敗"},
    };
    for (const Case& c : cases) {
        // A previous case's script may have installed V2.1, so the version and the run folder are
        // reset first.
        writeFile(root() + "/etc/version.cfg", "V2.0\n");
        QDir(medium() + "/run").removeRecursively();
        const QString pkg = makePackage("V2.1", "V2.1");
        // failWait is kept on the runner, which is why it is cleared after the loop.
        prepareScriptCase("upgrade_script.sh", c.script, c.executable, c.failWait);
        {
            DataUpgradeView page;
            runUpgrade(page);
            EXPECT_EQ(note(page), c.finalNote) << c.name;
            EXPECT_EQ(renote(page), "等待設備重啟，請拔出升級工具設備") << c.name;
        }
        const QStringList notes = capturedNotes();
        // Every outcome gives four notes, and the third is always the upgrading note: script
        // problems are reported only after the package has passed its check.
        ASSERT_EQ(notes.size(), 4) << c.name;
        EXPECT_EQ(notes[2], kUpgrading) << c.name;
        EXPECT_EQ(runner->rebootCalls(), 1) << c.name;
    }
    // Puts the runner back in its default state after the wait-failure case.
    runner->failWait = false;
}

TEST_F(UpgradeTest, SameVersionInstallsNothingAndWaitsForTheMedium)
{
    // Versions compare under the package-name rule, which ignores case.
    const struct {
        const char* installed;
        const char* package;
    } cases[] = {{"V2.1", "V2.1"}, {"V2.1", "v2.1"}, {"v2.1", "V2.1"}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.installed) + " / " + c.package;
        // The installed and package versions differ only in case here.
        writeFile(root() + "/etc/version.cfg", QByteArray(c.installed) + "\n");
        QDir(upgradeDir()).removeRecursively();
        makePackage(c.package, c.package);
        writeScript("upgrade_script.sh", kUpgradeScript);
        runner->calls.clear();
        clearLog();
        DataUpgradeView page;
        // Clicked directly rather than through runUpgrade, because no reboot comes while the
        // folder is present.
        page.findChild<QPushButton*>("pb_upgraded")->click();
        // After the countdown the page polls once a step while the upgrade
        // folder is there, and does not reboot.
        QElapsedTimer clock;
        clock.start();
        // Each poll logs this line; three lines show the polling repeats while the folder stays,
        // and spin lets the timers run.
        while (logLinesWith("remove upgrade device first").size() < 3 && clock.elapsed() < 5000)
            spin(2);
        EXPECT_GE(logLinesWith("remove upgrade device first").size(), 3) << name;
        EXPECT_EQ(runner->rebootCalls(), 0) << name;
        EXPECT_TRUE(runner->scriptCalls().isEmpty()) << name;
        EXPECT_EQ(note(page), "已經是最新版本: " + QString::fromLatin1(c.package)) << name;
        EXPECT_EQ(renote(page), "請拔出升級工具設備...") << name;
        // With the folder gone, the next poll reboots and the renote changes to the reboot-only
        // text.
        QDir(upgradeDir()).removeRecursively();
        ASSERT_TRUE(waitForReboot()) << name;
        EXPECT_EQ(renote(page), "等待設備重啟") << name;
        EXPECT_EQ(runner->rebootCalls(), 1) << name;
    }
}

TEST_F(UpgradeTest, VersionFileWithCarriageReturnDiffers)
{
    // "V2.1\r\n" does not match package V2.1, so the script runs; exit 0 leaves the file
    // unchanged, giving the not-updated outcome.
    writeFile(root() + "/etc/version.cfg", "V2.1\r\n");
    makePackage("V2.1", "V2.1");
    writeScript("upgrade_script.sh", "#!/bin/sh\nexit 0\n");
    DataUpgradeView page;
    runUpgrade(page);
    EXPECT_EQ(runner->scriptCalls().size(), 1);
    EXPECT_EQ(note(page), "升級失敗,軟體版本未更新");
}

TEST_F(UpgradeTest, MissingVersionFileRunsTheScript)
{
    // With no version.cfg the package still counts as different; with snum unset the first script
    // argument is empty.
    QFile::remove(root() + "/etc/version.cfg");
    const QString pkg = makePackage("V3.0", "V3.0");
    writeScript("upgrade_script.sh", kUpgradeScript);
    qunsetenv("snum");
    DataUpgradeView page;
    runUpgrade(page);
    ASSERT_EQ(runner->scriptCalls().size(), 1);
    EXPECT_EQ(runner->scriptCalls().first().arguments, (QStringList {"", pkg, "0", upgradeDir()}));
    EXPECT_EQ(note(page), "升級成功");
}

TEST_F(UpgradeTest, ExtractVersion)
{
    const struct {
        const char* name;
        const char* version;
    } cases[] = {{"update-V2.1.tar", "V2.1"},
                 {"update-V1.10.tar", "V1.10"},
                 {"update-V.tar", "V"},
                 {"update-.tar", ""},
                 {"update-V2.tar.tar", "V2.tar"},
                 // The listing ignores case, and so does the version rule.
                 {"UPDATE-V2.1.TAR", "V2.1"},
                 {"update-V3.0.TAR", "V3.0"},
                 {"other.tar", ""},
                 {"", ""}};
    // For example, "update-V2.tar.tar" gives "V2.tar": only the prefix and the last ".tar" are
    // removed, and a name without the prefix gives an empty version.
    for (const auto& c : cases)
        EXPECT_EQ(DataUpgradeView::extractVersion(c.name), QString::fromLatin1(c.version))
            << c.name;
}

TEST_F(UpgradeTest, AutomaticStartWithControlTypeThree)
{
    Utils::setDelayDivisor(10);
    // Control type 3 makes the page start by itself: no click, the button hidden, and the reboot
    // still comes.
    Utils::setSDevControlType(3);
    makePackage("V2.1", "V2.1");
    writeScript("upgrade_script.sh", kUpgradeScript);
    DataUpgradeView page;
    EXPECT_FALSE(page.findChild<QPushButton*>("pb_upgraded")->isVisibleTo(&page));
    ASSERT_TRUE(waitForReboot());
    EXPECT_EQ(runner->scriptCalls().size(), 1);
    EXPECT_EQ(note(page), "升級成功");
}

}  // namespace

namespace {

// A package name too long for the screen keeps both ends: the prefix and
// the version's start on the left, ".tar" on the right.
TEST_F(UpgradeTest, LongPackageNameIsElidedInTheMiddle)
{
    // "update-V" is 8 characters, plus 166 sevens, plus ".tar" gives 178.
    const QString name = "update-V" + QString(166, '7') + ".tar";
    ASSERT_EQ(name.size(), 178);
    const QString text = "升級包名稱 :" + name;
    DataUpgradeView page;
    auto* label = page.findChild<QLabel*>("label_note");
    // Elides the note for the label while the log keeps the full text.
    page.updateLabelNote(text);
    const QString shown = label->text();
    EXPECT_NE(shown, text);
    EXPECT_TRUE(shown.startsWith("升級包名稱 :update-V7")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("7.tar")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The elided text fits the label's content width in the label's own font.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->contentsRect().width());
    // The debug stream keeps the whole name.
    EXPECT_EQ(capturedNotes().last(), text);
    // Short notes are left as they are.
    page.updateLabelNote("升級成功");
    // A note that already fits is shown unchanged.
    EXPECT_EQ(label->text(), "升級成功");
}

}  // namespace
