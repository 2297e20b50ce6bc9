// Every page against the media a user may insert: regular files, a FIFO or
// a device node where an MD5 file, a data file or a package belongs, an MD5
// file with one huge line, upper- and lower-case package names, an empty
// upgrade folder, no medium mounted, a failing script and one that never
// ends. For each: the note on screen when the reboot is requested, what was
// written, the nodes never opened, and the reboot itself, which every run
// ends in.

#include "databackupview.h"
#include "datarecoverview.h"
#include "dataupgradeview.h"
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// Picks the view and the button the case clicks.
enum class Page { Backup, Restore, Upgrade };

// Releases a reader stuck on one of the FIFOs after ten seconds, so that a
// page that blocks fails its case instead of hanging the test.
class FifoRelease {
public:
    // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so a
    // successful open shows a page is blocked on it. Opening and closing the write end lets that
    // reader go on to end of file.
    explicit FifoRelease(QStringList fifos) : mFifos(std::move(fifos))
    {
        mThread = std::thread([this] {
            // First waits up to 1000 × 10 ms = ten seconds, ending early if the destructor sets
            // mStop.
            for (int i = 0; i < 1000 && !mStop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!mStop) {
                for (const QString& f : mFifos) {
                    const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        // Any successful open counts as a block. The test expects this never to
                        // happen.
                        mFired = true;
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoRelease()
    {
        // The thread uses this object's members, so it is stopped and joined before they go away.
        mStop = true;
        mThread.join();
    }
    bool fired() const { return mFired; }

private:
    QStringList mFifos;
    std::atomic<bool> mStop {false};
    std::atomic<bool> mFired {false};
    std::thread mThread;
};

// The prepare lambdas get a plain MediaTest*. Protected members cannot be reached through it from
// the test body's derived class, so these are made public.
class MediaTest : public MediumTest {
public:
    // The cases' set-up steps use the fixture through a pointer.
    using MediumTest::deviceFolder;
    using MediumTest::medium;
    using MediumTest::root;
    using MediumTest::setMounted;
    using MediumTest::sh;
    using MediumTest::writeFile;
    using MediumTest::writeScript;

protected:
    void SetUp() override
    {
        MediumTest::SetUp();
        // The data folder the backup script archives.
        writeFile(root() + "/home/krv/data/lut.bin", QByteArray(3000, '\x42'));
        // The current version, which a successful upgrade replaces.
        writeFile(root() + "/etc/version.cfg", "V2.0\n");
        writeScripts();
    }

public:
    void writeScripts()
    {
        // Sources the root's spoil.sh when present, with $dir and $name in scope. A case can then
        // change the result after a real tar and MD5 file were made.
        writeScript("backup_script.sh",
                    "#!/bin/sh\n"
                    "name=\"data-$1-$2-$3\"; dir=\"$4/data-$1\"\n"
                    "tar -cf \"$dir/$name.tar\" -C \"@ROOT@/home/krv\" data || exit 5\n"
                    "(cd \"$dir\" && md5sum \"$name.tar\" > \"$name.md5\") || exit 6\n"
                    "[ -f \"@ROOT@/spoil.sh\" ] && . \"@ROOT@/spoil.sh\"\n"
                    "exit 0\n");
        // Extracts $4/data-$1/$2 into root/restored, so a restore shows which backup it used.
        writeScript(
            "recover_script.sh",
            "#!/bin/sh\n"
            "mkdir -p \"@ROOT@/restored\" && tar -xf \"$4/data-$1/$2\" -C \"@ROOT@/restored\"\n");
        // Extracts the package over the root, which rewrites etc/version.cfg.
        writeScript("upgrade_script.sh", "#!/bin/sh\ntar -xf \"$4/$2\" -C \"@ROOT@\" || exit 9\n");
    }

    // A backup of index `index` in the device folder, with its md5sum file.
    void makeBackup(const QString& index)
    {
        // Content differs per index, so index 1 restores as "backup 1".
        writeFile(root() + "/src" + index + "/content.txt", ("backup " + index + "\n").toUtf8());
        QDir().mkpath(deviceFolder());
        const QString name = "data-SN123-20250101000000-" + index;
        sh("tar -cf '" + deviceFolder() + "/" + name + ".tar' -C '" + root() + "/src" + index +
           "' content.txt");
        sh("cd '" + deviceFolder() + "' && md5sum '" + name + ".tar' > '" + name + ".md5'");
    }

    // A package `name` that installs version.cfg = `installs`, with its md5sum file.
    void makePackage(const QString& name, const QString& installs)
    {
        // Every package is built from the same pkg folder, so the last call decides what it
        // installs.
        writeFile(root() + "/pkg/etc/version.cfg", (installs + "\n").toUtf8());
        const QString dir = medium() + "/run/upgrade";
        QDir().mkpath(dir);
        sh("tar -cf '" + dir + "/" + name + "' -C '" + root() + "/pkg' etc");
        sh("cd '" + dir + "' && md5sum '" + name + "' > '" + name + ".md5'");
    }

    void makeFifo(const QString& path)
    {
        // mkfifo fails on an existing path, so the old entry is removed first.
        QFile::remove(path);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
    }

    // The digest line followed on the same line by 20 MB of blanks.
    void lengthenFirstLine(const QString& md5File)
    {
        // tr -d removes the newline, so the 20,000,000 spaces join the digest line, and echo then
        // ends that line. Writing to $f.x and moving it replaces the file in one step.
        sh("f='" + md5File +
           "'; { tr -d '\\n' < \"$f\"; head -c 20000000 /dev/zero | tr '\\0' ' '; "
           "echo; } > \"$f.x\" && mv \"$f.x\" \"$f\"");
    }
};

struct MediaCase {
    const char* name;
    Page page;
    std::function<void(MediaTest*)> prepare;
    QString note;            // label_note when the reboot is requested
    QStringList written;     // below the root, present afterwards
    QStringList notWritten;  // below the root, absent afterwards
    // Counts the non-reboot commands the runner recorded.
    int scripts;             // medium scripts run
    QStringList fifos;       // below the root, released if a page blocks on them
    // The medium's script never ends: the run gets a short limit. Whenever
    // a script leaves its pid and its child's in the root's script.pid and
    // child.pid, both must be gone as the script's run returns to the page.
    bool hangs = false;
    // Folders below the root (existing before the run) none of whose FIFOs
    // or device nodes may be opened.
    QStringList watched = {};
};

// Starts a child in a session of its own (out of the script's process
// group) that never ends and writes its pid to the root's child.pid; waits
// until it has.
#define MEDIA_SETSID_CHILD                                                                         \
    "setsid sh -c 'echo $$ > \"@ROOT@/child.tmp\" && mv \"@ROOT@/child.tmp\" "                     \
    "\"@ROOT@/child.pid\"; while :; do sleep 1; done' &\n"                                         \
    "while [ ! -s \"@ROOT@/child.pid\" ]; do sleep 0.01; done\n"

// Never ends, and leaves a child that never ends either.
const char kMediaHangScript[] = "#!/bin/sh\n"
                                "echo $$ > \"@ROOT@/script.pid\"\n" MEDIA_SETSID_CHILD "wait\n";
// The same, deaf to SIGTERM (its children inherit that).
const char kMediaDeafHangScript[] = "#!/bin/sh\n"
                                    "trap '' TERM\n"
                                    "echo $$ > \"@ROOT@/script.pid\"\n" MEDIA_SETSID_CHILD "wait\n";

void mediaMakeNode(const QString& path)
{
    // mknod fails on an existing path, so the old entry is removed first. ASSERT_EQ leaves only
    // this function.
    QFile::remove(path);
    ASSERT_EQ(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0644, makedev(1, 3)), 0)
        << path.toStdString();
}

// Path below the root that the backup script sources when present.
const char kSpoil[] = "/spoil.sh";

TEST_F(MediaTest, EveryPageAgainstEveryMedium)
{
    // Relative to the root, as the written, notWritten, fifos and watched fields are.
    const QString dev = "/mnt/usb/sda1/run/data/data-SN123";
    const QString upg = "/mnt/usb/sda1/run/upgrade/";
    const MediaCase cases[] = {
        {"backup, regular files", Page::Backup, [](MediaTest*) {}, " 備份成功 ", {dev}, {}, 1, {}},
        {"backup, script leaves a child in a session of its own",
         Page::Backup,
         [](MediaTest* t) {
             // Replaces @ROOT@ here because writeFile, unlike writeScript, does no replacing.
             QString spoil = QStringLiteral("echo $$ > \"@ROOT@/script.pid\"\n" MEDIA_SETSID_CHILD);
             t->writeFile(t->root() + kSpoil, spoil.replace("@ROOT@", t->root()).toUtf8());
         },
         " 備份成功 ",
         {dev, "/child.pid"},
         {},
         1,
         {}},
        {"backup, FIFO as the MD5 file",
         Page::Backup,
         [](MediaTest* t) {
             // The page must check the MD5 file without opening the FIFO (dev is watched) and
             // reports a checksum error.
             t->writeFile(t->root() + kSpoil, "rm \"$dir/$name.md5\"; mkfifo \"$dir/$name.md5\"\n");
             QDir().mkpath(t->deviceFolder());
         },
         "備份失敗 ：備份檔校驗錯誤",
         {dev},
         {},
         1,
         {},
         false,
         {dev}},
        {"backup, device node as the data file",
         Page::Backup,
         [](MediaTest* t) {
             // A character device takes the data file's place and must not be opened either.
             t->writeFile(t->root() + kSpoil,
                          "rm \"$dir/$name.tar\"; mknod \"$dir/$name.tar\" c 1 3\n");
             QDir().mkpath(t->deviceFolder());
         },
         "備份失敗 ：備份檔校驗錯誤",
         {dev},
         {},
         1,
         {},
         false,
         {dev}},
        {"backup, script never ends",
         Page::Backup,
         [](MediaTest* t) { t->writeScript("backup_script.sh", kMediaHangScript); },
         "備份失敗 ：備份腳本執行錯誤",
         {dev},
         {},
         1,
         {},
         true},
        {"backup, huge MD5 line",
         Page::Backup,
         [](MediaTest* t) {
             // The digest line is 20 MB long. The backup check rejects it as a checksum error.
             t->writeFile(
                 t->root() + kSpoil,
                 "{ tr -d '\\n' < \"$dir/$name.md5\"; head -c 20000000 /dev/zero | tr '\\0' ' ';"
                 " echo; } > \"$dir/x\" && mv \"$dir/x\" \"$dir/$name.md5\"\n");
         },
         "備份失敗 ：備份檔校驗錯誤",
         {dev},
         {},
         1,
         {}},
        {"backup, no medium mounted",
         Page::Backup,
         [](MediaTest* t) { t->setMounted(false); },
         Utils::noMediumNote(),
         {},
         {dev},
         0,
         {}},
        {"backup, no medium and no mount point",
         Page::Backup,
         [](MediaTest* t) {
             t->setMounted(false);
             // Also removes the mount point folders. The page must not create the medium folder
             // itself.
             QDir(t->root() + "/mnt").removeRecursively();
         },
         Utils::noMediumNote(),
         {},
         {"/mnt/usb/sda1"},
         0,
         {}},
        {"backup, script exits 2",
         Page::Backup,
         [](MediaTest* t) { t->writeFile(t->root() + kSpoil, "exit 2\n"); },
         "備份失敗 ：備份腳本執行錯誤",
         {dev},
         {},
         1,
         {}},
        {"backup, script missing",
         Page::Backup,
         [](MediaTest* t) { QFile::remove(t->medium() + "/run/backup_script.sh"); },
         "備份腳本不存在",
         {dev},
         {},
         0,
         {}},
        {"restore, regular files",
         Page::Restore,
         [](MediaTest* t) { t->makeBackup("1"); },
         "數據還原成功",
         {"/restored/content.txt"},
         {},
         1,
         {}},
        {"restore, FIFO as the newest MD5 file",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->makeBackup("2");
             // With backup 2 unusable, the restore falls back to backup 1, whose content the loop
             // checks.
             t->makeFifo(t->deviceFolder() + "/data-SN123-20250101000000-2.md5");
         },
         "數據還原成功",
         {"/restored/content.txt"},
         {},
         1,
         {dev + "/data-SN123-20250101000000-2.md5"},
         false,
         {dev}},
        {"restore, device node as the newest MD5 file",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->makeBackup("2");
             mediaMakeNode(t->deviceFolder() + "/data-SN123-20250101000000-2.md5");
         },
         "數據還原成功",
         {"/restored/content.txt"},
         {},
         1,
         {},
         false,
         {dev}},
        {"restore, device node as the newest data file",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->makeBackup("2");
             mediaMakeNode(t->deviceFolder() + "/data-SN123-20250101000000-2.tar");
         },
         "數據還原成功",
         {"/restored/content.txt"},
         {},
         1,
         {},
         false,
         {dev}},
        {"restore, script never ends",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->writeScript("recover_script.sh", kMediaHangScript);
         },
         "數據還原失敗",
         {},
         {"/restored"},
         1,
         {},
         true},
        {"restore, huge line in the newest MD5 file",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->makeBackup("2");
             // An overlong MD5 line also makes backup 2 unusable, so the restore again uses backup
             // 1.
             t->lengthenFirstLine(t->deviceFolder() + "/data-SN123-20250101000000-2.md5");
         },
         "數據還原成功",
         {"/restored/content.txt"},
         {},
         1,
         {}},
        {"restore, no medium mounted",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->setMounted(false);
         },
         Utils::noMediumNote(),
         {},
         {"/restored"},
         0,
         {}},
        {"restore, script fails",
         Page::Restore,
         [](MediaTest* t) {
             t->makeBackup("1");
             t->writeScript("recover_script.sh", "#!/bin/sh\nexit 1\n");
         },
         "數據還原失敗",
         {},
         {"/restored"},
         1,
         {}},
        {"upgrade, regular files",
         Page::Upgrade,
         [](MediaTest* t) { t->makePackage("update-V3.0.tar", "V3.0"); },
         "升級成功",
         {},
         {},
         1,
         {}},
        {"upgrade, upper-case name",
         Page::Upgrade,
         [](MediaTest* t) { t->makePackage("UPDATE-V3.0.tar", "V3.0"); },
         "升級成功",
         {},
         {},
         1,
         {}},
        {"upgrade, lower-case version",
         Page::Upgrade,
         [](MediaTest* t) { t->makePackage("update-v3.0.tar", "V3.0"); },
         "升級成功",
         {},
         {},
         1,
         {}},
        {"upgrade, empty upgrade folder",
         Page::Upgrade,
         [](MediaTest* t) { QDir().mkpath(t->medium() + "/run/upgrade"); },
         "升級包不存在",
         {},
         {},
         0,
         {}},
        {"upgrade, FIFO as the package",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             // A FIFO in the package's place counts as no package: no script runs.
             t->makeFifo(t->medium() + "/run/upgrade/update-V3.0.tar");
         },
         "升級包不存在",
         {},
         {},
         0,
         {upg + "update-V3.0.tar"},
         false,
         {upg}},
        {"upgrade, device node as the package",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             mediaMakeNode(t->medium() + "/run/upgrade/update-V3.0.tar");
         },
         "升級包不存在",
         {},
         {},
         0,
         {},
         false,
         {upg}},
        {"upgrade, symbolic link to a FIFO as the package",
         Page::Upgrade,
         [](MediaTest* t) {
             const QString dir = t->medium() + "/run/upgrade";
             t->makePackage("update-V3.0.tar", "V3.0");
             QFile::remove(dir + "/update-V3.0.tar");
             t->makeFifo(dir + "/pipe");
             // A symbolic link to a FIFO is refused too, and the FIFO behind it is never opened.
             ASSERT_TRUE(QFile::link(dir + "/pipe", dir + "/update-V3.0.tar"));
         },
         "升級包不存在",
         {},
         {},
         0,
         {upg + "pipe"},
         false,
         {upg}},
        {"upgrade, device node as the MD5 file",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             // The package is there, but its MD5 file is a device node: a checksum error without
             // opening the node.
             mediaMakeNode(t->medium() + "/run/upgrade/update-V3.0.tar.md5");
         },
         "升級包校驗錯誤",
         {},
         {},
         0,
         {},
         false,
         {upg}},
        {"upgrade, script never ends and ignores SIGTERM",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             // The deaf script and its setsid child ignore SIGTERM, yet both must be gone when the
             // run returns.
             t->writeScript("upgrade_script.sh", kMediaDeafHangScript);
         },
         "升級失敗",
         {},
         {},
         1,
         {},
         true},
        {"upgrade, upper-case suffix",
         Page::Upgrade,
         [](MediaTest* t) { t->makePackage("update-V3.1.TAR", "V3.1"); },
         "升級成功",
         {},
         {},
         1,
         {}},
        {"upgrade, FIFO as the MD5 file",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             // A FIFO as the MD5 file gives a checksum error, and the FIFO is never opened.
             t->makeFifo(t->medium() + "/run/upgrade/update-V3.0.tar.md5");
         },
         "升級包校驗錯誤",
         {},
         {},
         0,
         {upg + "update-V3.0.tar.md5"},
         false,
         {upg}},
        {"upgrade, huge MD5 line",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             // Unlike a restore, the upgrade has no other package to fall back to, so the long
             // line ends in a checksum error.
             t->lengthenFirstLine(t->medium() + "/run/upgrade/update-V3.0.tar.md5");
         },
         "升級包校驗錯誤",
         {},
         {},
         0,
         {}},
        {"upgrade, no medium mounted",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             t->setMounted(false);
         },
         Utils::noMediumNote(),
         {},
         {},
         0,
         {}},
        {"upgrade, script exits 3",
         Page::Upgrade,
         [](MediaTest* t) {
             t->makePackage("update-V3.0.tar", "V3.0");
             t->writeScript("upgrade_script.sh", "#!/bin/sh\nexit 3\n");
         },
         "升級失敗",
         {},
         {},
         1,
         {}},
    };
    const QString mediumRoot = medium();
    for (const MediaCase& c : cases) {
        // A fresh medium and device for each case.
        QDir(root() + "/mnt").removeRecursively();
        QDir(root() + "/restored").removeRecursively();
        QFile::remove(root() + kSpoil);
        // A previous upgrade case may have rewritten the version.
        writeFile(root() + "/etc/version.cfg", "V2.0\n");
        QDir().mkpath(mediumRoot + "/run/data");
        // A previous case may have unmounted the medium.
        setMounted(true);
        writeScripts();
        // Runs after the reset, so the case changes the fresh medium.
        c.prepare(this);
        runner->calls.clear();
        clearLog();
        QStringList fifos;
        for (const QString& f : c.fifos)
            fifos << root() + f;
        // Lives until the end of the iteration, after fired() has been checked.
        FifoRelease release(fifos);
        OpenWatch opens;
        // Watching starts after prepare. makeFifo and mediaMakeNode create entries without opening
        // them, so only opens during the run are recorded.
        for (const QString& d : c.watched) {
            ASSERT_TRUE(opens.watch(root() + d)) << c.name << " " << d.toStdString();
        }
        // A hanging script costs about a second; any other is still
        // given a bounded time.
        runner->finishLimitCapMs = c.hangs ? 1000 : 30000;
        // Removes the pid files, so a previous case's processes are not checked in this one.
        QFile::remove(root() + "/script.pid");
        QFile::remove(root() + "/child.pid");

        std::unique_ptr<QWidget> page;
        const char* button = nullptr;
        switch (c.page) {
        case Page::Backup:
            page = std::make_unique<DataBackupView>();
            button = "pb_backup";
            break;
        case Page::Restore:
            page = std::make_unique<DataRecoverView>();
            button = "pb_recover";
            break;
        case Page::Upgrade:
            page = std::make_unique<DataUpgradeView>();
            button = "pb_upgraded";
            break;
        }
        auto* noteLabel = page->findChild<QLabel*>("label_note");
        QString noteAtReboot;
        // Takes the note as the reboot is recorded, before anything after it can change the label.
        runner->onCall = [&](const FixtureRunner::Call& call) {
            if (runner->isReboot(call.program))
                noteAtReboot = noteLabel->text();
        };
        QStringList leftAtReturn;
        // Runs as each script's run returns to the page. A wait of 0 checks once, so any script or
        // setsid child still alive at that moment is listed.
        runner->onReturn = [&](const FixtureRunner::Call& call, const CommandResult&) {
            if (runner->isReboot(call.program))
                return;
            for (const char* file : {"/script.pid", "/child.pid"}) {
                const qint64 pid = readPidFile(root() + file);
                if (pid > 0 && !processGone(pid, 0))
                    leftAtReturn << QString::fromLatin1(file) + " " + QString::number(pid);
            }
        };
        page->findChild<QPushButton*>(button)->click();
        // A run may take the full capped limit plus the countdown.
        EXPECT_TRUE(waitForReboot(30000)) << c.name;
        runner->onCall = nullptr;
        runner->onReturn = nullptr;
        EXPECT_EQ(leftAtReturn, QStringList()) << c.name;
        EXPECT_FALSE(release.fired()) << c.name << ": blocked on a FIFO";
        EXPECT_EQ(noteAtReboot, c.note) << c.name;
        EXPECT_EQ(runner->rebootCalls(), 1) << c.name;
        EXPECT_EQ(runner->scriptCalls().size(), c.scripts) << c.name;
        // The countdown ran before the reboot: 5 to 1, then the reboot step.
        EXPECT_GE(logLinesWith(" rebootCount ").size(), 6) << c.name;
        for (const QString& p : c.written) {
            EXPECT_TRUE(QFileInfo::exists(root() + p)) << c.name << " " << p.toStdString();
        }
        // Only restore cases that ran their script and expect files check the content. "backup 1"
        // shows the fallback from an unusable backup 2.
        if (c.page == Page::Restore && c.scripts == 1 && !c.written.isEmpty()) {
            EXPECT_EQ(sh("cat '" + root() + "/restored/content.txt'"), "backup 1\n") << c.name;
        }
        for (const QString& p : c.notWritten) {
            EXPECT_FALSE(QFileInfo::exists(root() + p)) << c.name << " " << p.toStdString();
        }
        // Each page gives its script the limit of its kind.
        const int limit = c.page == Page::Backup    ? Utils::kBackupScriptLimitMs
                          : c.page == Page::Restore ? Utils::kRestoreScriptLimitMs
                                                    : Utils::kUpgradeScriptLimitMs;
        // Scripts die with the program; the reboot is left to finish.
        for (const FixtureRunner::Call& call : runner->calls) {
            if (runner->isReboot(call.program)) {
                // The reboot is started detached, and the scripts owned.
                EXPECT_EQ(call.scope, CommandScope::Detached) << c.name;
                continue;
            }
            // The runner records the limit the page asked for, not the capped one.
            EXPECT_EQ(call.finishTimeoutMs, limit) << c.name;
            EXPECT_EQ(call.scope, CommandScope::Owned) << c.name;
        }
        if (c.hangs) {
            // The hang scripts write the child's pid only after it started, so the earlier
            // onReturn check really covered it.
            EXPECT_GT(readPidFile(root() + "/child.pid"), 0) << c.name;
            // The limit must be hit exactly once per hanging run.
            EXPECT_EQ(logLinesWith("Error: Script ended after its time limit").size(), 1) << c.name;
        }
        for (const QString& d : c.watched) {
            // No FIFO, device node or socket in a watched folder may have been opened during the
            // run.
            EXPECT_EQ(opens.openedNodes(root() + d), QStringList()) << c.name;
        }
    }
    // Resets the cap, so it does not outlast this test.
    runner->finishLimitCapMs = -1;
}

struct MediaOutputCase {
    const char* name;
    // Each command writes exactly 100,000,000 bytes, in one line, long lines or short lines.
    const char* print;  // shell commands; print 100 000 000 bytes
};

// A script that prints 100 MB leaves only the tail of its output in the log,
// whatever its lines: the page logs a bounded number of lines and goes on to
// its countdown at once.
TEST_F(MediaTest, ScriptOutputIsLoggedAsABoundedTail)
{
    const MediaOutputCase cases[] = {
        {"one line", "head -c 100000000 /dev/zero | tr '\\0' x"},
        {"long lines", "yes \"$(head -c 9999 /dev/zero | tr '\\0' l)\" | head -c 100000000"},
        {"short lines", "yes | head -c 100000000"},
    };
    // The runner keeps at most this many bytes from the end of the output.
    const int tail = SystemCommandRunner::kOutputTailBytes;
    for (const MediaOutputCase& c : cases) {
        // echo ends a partial last line before "last line", and exit 3 makes the run a failure.
        writeScript("backup_script.sh",
                    QStringLiteral("#!/bin/sh\n%1\necho\necho last line\nexit 3\n").arg(c.print));
        runner->calls.clear();
        clearLog();
        DataBackupView page;
        page.findChild<QPushButton*>("pb_backup")->click();
        ASSERT_TRUE(waitForReboot(30000)) << c.name;
        EXPECT_EQ(capturedNotes().value(capturedNotes().size() - 1), "備份失敗 ：備份腳本執行錯誤")
            << c.name;
        const QStringList out = logLinesWith("Standard Output: ");
        // One line per line of the kept tail, one for the count left out.
        EXPECT_LE(out.size(), tail + 2) << c.name;
        // At least the count line, the "last line" line and the line after it.
        ASSERT_GE(out.size(), 3) << c.name;
        // "\nlast line\n" adds 11 bytes, so 100,000,011 bytes were printed. The first logged line
        // reports 100,000,011 − tail bytes left out.
        const qint64 printed = 100000000 + qint64(qstrlen("\nlast line\n"));
        EXPECT_EQ(
            out.first(),
            QStringLiteral("Standard Output:  (%1 bytes before this left out)").arg(printed - tail))
            << c.name;
        // The script's last line is logged second to last.
        EXPECT_EQ(out.at(out.size() - 2), "Standard Output:  last line") << c.name;
        // The logged pieces hold no more than the kept tail.
        const QString prefix = QStringLiteral("Standard Output:  ");
        qint64 logged = 0;
        // Starts at 1 to skip the count line. The remaining pieces together must fit in the tail.
        for (int i = 1; i < out.size(); ++i)
            logged += out.at(i).size() - prefix.size();
        EXPECT_LE(logged, tail) << c.name;
    }
}

}  // namespace
