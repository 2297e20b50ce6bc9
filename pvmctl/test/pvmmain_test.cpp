// View switching: timed input sequences into the running daemon objects,
// with the switchVideoSignal sequence and the recorded route commands.

#include "cantest.h"
#include "devicedatasmanager.h"
#include "pvmmain.h"
#include "pvmtestenv.h"
#include "serdescontrol.h"
#include "watchdogcontrol.h"

#include <QSharedMemory>
#include <QSignalSpy>
#include <QSystemSemaphore>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

namespace {
// The daemon's delay after leaving reverse, and the most its coarse timer
// may move it (5 %), with room to spare.
const int kLeaveDelayMs = 100;
const int kLeaveSlackMs = 10;
}  // namespace

class PvmMainTest : public PvmDaemonTest {
protected:
    void SetUp() override
    {
        PvmDaemonTest::SetUp();
        manager = std::make_unique<DeviceDatasManager>();
        watchdog = std::make_unique<WatchDogControl>();
    }
    void TearDown() override
    {
        spy.reset();
        pvm.reset();
        delay.reset();
        watchdog.reset();
        manager.reset();
        PvmDaemonTest::TearDown();
    }

    void start()
    {
        PvmOptions o;
        o.canPlugin = QStringLiteral("virtualcan");
        o.canInterface = virtualCanInterface(0);
        o.sharedMemory.key = shmKey;
        o.sharedMemory.semaphoreKey = semKey;
        o.sharedMemory.exchangeIntervalMs = 3600 * 1000;
        o.manager = manager.get();
        o.watchdog = watchdog.get();
        o.now = [this] { return clock; };
        pvm = std::make_unique<PvmMain>(o);
        spy = std::make_unique<QSignalSpy>(pvm.get(), &PvmMain::switchVideoSignal);
        delay = std::make_unique<DelayWatch>();
        QObject::connect(&pvm->delayQuitRvcTimerState(), &QTimer::timeout, [this] {
            // After the daemon's own slot: the switch it made is already seen.
            if (delay->fired)
                return;
            delay->fired = true;
            delay->afterEarly = delay->early && delay->early->fired();
            delay->beforeLate = delay->late && !delay->late->fired();
        });
        exchange();  // the first exchange clears the block
        runner->clear();
    }

    // One exchange in the exchange thread; then the queued signals arrive.
    void exchange()
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(pvm->sharedMemoryControl(), "on_runTimerOut",
                                              Qt::BlockingQueuedConnection));
        QCoreApplication::processEvents();
    }
    void peerWrite(int offset, char value)
    {
        QSharedMemory shm(shmKey);
        QSystemSemaphore sem(semKey, 1, QSystemSemaphore::Open);
        ASSERT_TRUE(shm.attach());
        ASSERT_TRUE(sem.acquire());
        shm.lock();
        static_cast<char*>(shm.data())[offset] = value;
        shm.unlock();
        sem.release();
    }
    QByteArray peerRead()
    {
        QSharedMemory shm(shmKey);
        QSystemSemaphore sem(semKey, 1, QSystemSemaphore::Open);
        if (!shm.attach() || !sem.acquire())
            return QByteArray();
        shm.lock();
        QByteArray out(static_cast<const char*>(shm.constData()), shm.size());
        shm.unlock();
        sem.release();
        return out;
    }

    QList<int> signalsSeen() const
    {
        QList<int> out;
        for (const auto& args : *spy)
            out << args.at(0).toInt();
        return out;
    }
    QStringList routes() const
    {
        QStringList out;
        for (const QString& c : runner->commands())
            if (c.contains(QLatin1String("set_q508gmsl_0.sh")))
                out << c.section(QLatin1Char(' '), -1);
        return out;
    }

    // The leave-delay against marks of the test. Two are made before the
    // step that starts the delay, so they are due before it ends however
    // late this process runs: one a little before its end, and one halfway,
    // whose firing makes a step within the delay. One made after the step is
    // due a little after its end. The daemon's timer must fire between the
    // first and the last. All is read as the timers fire, not after a wait:
    // due timers fire in due order (see TimerMark).
    struct DelayWatch {
        std::unique_ptr<TimerMark> early, half, late;
        bool started = false, fired = false, afterEarly = false, beforeLate = false;
        bool steppedAtHalf = false, ranOutByHalf = false;
    };

    enum Kind { Gear, Speed, Light, Click, TurnEnable, TurnDisable, AvmInited, Request, Wait, GearAtHalfDelay,
                DelayRunsOut };
    struct Step {
        Kind kind;
        int value;
    };
    void setGear(int gear)
    {
        pvm->canTest()->gearStatus = gear;
        pvm->canTestDataChangedSlot(CanTest::CodeGear);
    }
    void apply(const Step& s)
    {
        CanTest* c = pvm->canTest();
        switch (s.kind) {
        case Gear: {
            const bool running = pvm->delayQuitRvcTimerState().isActive();
            auto early = std::make_unique<TimerMark>(kLeaveDelayMs - kLeaveSlackMs);
            auto half = std::make_unique<TimerMark>(kLeaveDelayMs / 2);
            setGear(s.value);
            if (!running && pvm->delayQuitRvcTimerState().isActive()) {
                delay = std::make_unique<DelayWatch>();
                delay->started = true;
                delay->early = std::move(early);
                delay->half = std::move(half);
                delay->late = std::make_unique<TimerMark>(kLeaveDelayMs + kLeaveSlackMs);
            }
            break;
        }
        case Speed:
            c->speed = s.value;
            pvm->canTestDataChangedSlot(CanTest::CodeSpeed);
            break;
        case Light:
            c->lightStatus = s.value;
            pvm->canTestDataChangedSlot(CanTest::CodeLight);
            break;
        case Click:
            pvm->onPhySwitchTriggerSlot(1);
            break;
        case TurnEnable:
        case TurnDisable:
            // The display application's flag, through the block.
            peerWrite(61, s.kind == TurnEnable ? 1 : 0);
            exchange();
            break;
        case AvmInited:
            peerWrite(62, 1);
            exchange();
            break;
        case Request:
            pvm->toSwitchVideo(s.value);
            break;
        case Wait:
            QTest::qWait(s.value);
            break;
        case GearAtHalfDelay: {
            ASSERT_TRUE(delay->started) << "no step started the leave-delay";
            ASSERT_FALSE(delay->half->fired()) << "the half of the leave-delay passed before this step";
            DelayWatch* w = delay.get();
            w->half->onFire([this, w, gear = s.value] {
                if (!pvm)
                    return;
                w->ranOutByHalf = w->fired;
                setGear(gear);
                w->steppedAtHalf = true;
            });
            ASSERT_TRUE(waitFor([&] { return w->half->fired(); }, kHangMs)) << "the half never came";
            ASSERT_TRUE(w->steppedAtHalf);
            ASSERT_FALSE(w->ranOutByHalf) << "the leave-delay ran out before its half";
            break;
        }
        case DelayRunsOut:
            ASSERT_TRUE(delay->started) << "no step started the leave-delay";
            ASSERT_TRUE(waitFor([&] { return delay->fired; }, kHangMs)) << "the leave-delay never ran out";
            EXPECT_TRUE(delay->afterEarly) << "the leave-delay ran out early";
            EXPECT_TRUE(delay->beforeLate) << "the leave-delay ran out late";
            break;
        }
    }

    std::unique_ptr<DeviceDatasManager> manager;
    std::unique_ptr<WatchDogControl> watchdog;
    std::unique_ptr<PvmMain> pvm;
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<DelayWatch> delay;
    QDateTime clock = QDateTime(QDate(2024, 1, 15), QTime(12, 31));
};

TEST_F(PvmMainTest, ViewSwitchingRules)
{
    struct Scenario {
        const char* name;
        QList<Step> steps;
        QList<int> expectSignals;
        QStringList expectRoutes;  // argument of each route script run
        bool showPVM;
        int gearInRecord;
    } scenarios[] = {
        {"first gear D goes to DA", {{Gear, 4}}, {0}, {"0"}, false, 4},
        {"first gear N goes to DA", {{Gear, 3}}, {0}, {"0"}, false, 3},
        {"first gear P goes to DA", {{Gear, 1}}, {0}, {"0"}, false, 1},
        {"first gear R opens PVM", {{Gear, 2}}, {1}, {}, true, 2},
        {"leaving R waits for the delay",
         {{Gear, 2}, {Speed, 20}, {Gear, 4}},
         {1}, {}, true, 2},
        {"R then D while moving, delay run out",
         {{Gear, 2}, {Speed, 20}, {Gear, 4}, {DelayRunsOut, 0}},
         {1, 0}, {"0"}, false, 4},
        {"R then D at standstill stays", {{Gear, 2}, {Gear, 4}, {DelayRunsOut, 0}}, {1}, {}, true, 4},
        {"R then P", {{Gear, 2}, {Gear, 1}, {DelayRunsOut, 0}}, {1, 0}, {"0"}, false, 1},
        {"R, N, R within the delay changes nothing",
         {{Gear, 2}, {Gear, 3}, {Gear, 2}, {DelayRunsOut, 0}}, {1}, {}, true, 2},
        {"after a cancelled delay the next departure acts at once",
         {{Gear, 2}, {Gear, 3}, {Gear, 2}, {DelayRunsOut, 0}, {Gear, 1}}, {1, 0}, {"0"}, false, 1},
        {"N stored during the delay: the end of the delay does nothing",
         {{Gear, 4}, {Gear, 2}, {Speed, 30}, {Gear, 3}, {Gear, 4}, {DelayRunsOut, 0}},
         {0, 1}, {"0", "1"}, true, 4},
        // The delay runs from the departure from R: a later gear, at the
        // latest halfway through, does not restart it.
        {"a later gear within the delay keeps its end",
         {{Gear, 2}, {Gear, 3}, {GearAtHalfDelay, 4}, {DelayRunsOut, 0}}, {1}, {}, true, 4},
        {"speed rising past 15 leaves PVM", {{Speed, 15}, {Speed, 16}}, {0}, {"0"}, false, 0},
        {"speed 20, 10, 16 after a click", {{Speed, 20}, {Click, 0}, {Speed, 10}, {Speed, 16}},
         {0, 1, 0}, {"0", "1", "0"}, false, 0},
        {"speed in R cannot leave PVM", {{Gear, 2}, {Speed, 30}, {Click, 0}}, {1}, {}, true, 2},
        {"click in D at standstill opens PVM, leaving it with speed",
         {{Gear, 4}, {Click, 0}, {Speed, 20}}, {0, 1, 0}, {"0", "1", "0"}, false, 4},
        {"click in D while moving keeps PVM until the next click",
         {{Gear, 4}, {Speed, 30}, {Click, 0}, {Speed, 10}, {Speed, 20}, {Click, 0}, {Speed, 5}, {Click, 0}, {Speed, 20}},
         {0, 1, 0, 1}, {"0", "1", "0", "1"}, true, 4},
        {"turn lights open PVM and close it again",
         {{TurnEnable, 0}, {Gear, 4}, {Light, 1}, {Light, 0}}, {0, 1, 0}, {"0", "1", "0"}, false, 4},
        {"turn lights with PVM shown before keep it at standstill",
         {{TurnEnable, 0}, {Light, 2}, {Light, 0}}, {1}, {}, true, 0},
        {"turn lights with PVM shown before leave it when moving",
         {{TurnEnable, 0}, {Light, 1}, {Speed, 20}, {Light, 0}}, {1, 0}, {"0"}, false, 0},
        {"lights hold PVM against a click", {{TurnEnable, 0}, {Gear, 4}, {Light, 2}, {Click, 0}},
         {0, 1}, {"0", "1"}, true, 4},
        {"turn switching off: lights do nothing", {{Gear, 4}, {Light, 1}, {Light, 0}}, {0}, {"0"}, false, 4},
        {"enabling turn switching with lights on opens PVM",
         {{Gear, 4}, {Light, 1}, {TurnEnable, 0}}, {0, 1}, {"0", "1"}, true, 4},
        {"a request above 10 waits for AVM inited",
         {{Gear, 4}, {Request, 100}, {Wait, 10}, {AvmInited, 0}}, {0, 100}, {"0", "1"}, true, 4},
        {"AVM inited without a pending request does nothing", {{Gear, 4}, {AvmInited, 0}}, {0}, {"0"}, false, 4},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        start();
        for (const Step& s : sc.steps)
            apply(s);
        EXPECT_EQ(signalsSeen(), sc.expectSignals);
        EXPECT_EQ(routes(), sc.expectRoutes);
        EXPECT_EQ(pvm->serdesControl()->getIsShowPVM(), sc.showPVM);
        EXPECT_EQ(manager->deviceData().gear, sc.gearInRecord);
        pvm.reset();
        manager = std::make_unique<DeviceDatasManager>();
        watchdog = std::make_unique<WatchDogControl>();
    }
}

TEST_F(PvmMainTest, NeedOutFromPVMThreshold)
{
    start();
    apply({Speed, 16});
    EXPECT_FALSE(pvm->isNeedOutFromPVM());
    apply({Speed, 17});
    EXPECT_TRUE(pvm->isNeedOutFromPVM());
    EXPECT_EQ(manager->deviceData().speed, 17);
}

TEST_F(PvmMainTest, SteeringConversion)
{
    start();
    struct Case {
        int raw, angle, storedRaw;
    } cases[] = {
        {4231, 2838, 4230}, {4230, 2838, 4230}, {49, 33, 49}, {50, 33, 50}, {0, 0, 0},
        {32768, 2838, 4230}, {61310, -2838, 61311}, {61311, -2838, 61311}, {65535, 0, 65535},
        {65000, -330, 65000}, {4229, 2838, 4229}, {100, 66, 100}, {32769, -2838, 61311},
    };
    for (const Case& c : cases) {
        pvm->canTest()->steeringRaw = c.raw;
        pvm->canTestDataChangedSlot(CanTest::CodeSteering);
        EXPECT_EQ(manager->deviceData().angle, c.angle) << c.raw;
        EXPECT_EQ(pvm->canTest()->steeringRaw, c.storedRaw) << c.raw;
    }
}

TEST_F(PvmMainTest, ClockFollowsTheVehicle)
{
    start();
    struct Case {
        const char* name;
        QDateTime clockNow;
        qint64 date, time;
        QString expect;  // empty: no command
    } cases[] = {
        {"within a minute", QDateTime(QDate(2024, 1, 15), QTime(12, 31)), 20240115, 1230, ""},
        {"two minutes off", QDateTime(QDate(2024, 1, 15), QTime(12, 33)), 20240115, 1230, "date -s 202401151230.00"},
        {"other day", QDateTime(QDate(2024, 1, 16), QTime(12, 30)), 20240115, 1230, "date -s 202401151230.00"},
        {"hhmm difference across the hour", QDateTime(QDate(2024, 1, 15), QTime(13, 0)), 20240115, 1259,
         "date -s 202401151259.00"},
        {"early morning", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 20240101, 405, "date -s 202401010405.00"},
        {"not yet received", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), -1, 1200, ""},
        {"invalid date", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 200000, 800, ""},
        {"invalid time", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 20240101, 2405, ""},
        // Years no vehicle in service reports, and that "date -s" cannot
        // take as four digits; the first from a flood of random frames.
        {"year 15412", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 154120913, 1258, ""},
        {"year 65535", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 655351231, 1000, ""},
        {"year 1999", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 19991231, 2359, ""},
        {"year 2100", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 21000101, 1000, ""},
        {"last year accepted", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 20991231, 2359,
         "date -s 209912312359.00"},
        {"first year accepted", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 20000101, 0, "date -s 200001010000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->clear();
        clock = c.clockNow;
        pvm->canTest()->dateValue = c.date;
        pvm->canTest()->timeValue = c.time;
        pvm->canTestDataChangedSlot(CanTest::CodeDateTime);
        EXPECT_EQ(runner->commands(), c.expect.isEmpty() ? QStringList() : QStringList{c.expect});
    }
}

TEST_F(PvmMainTest, AccPowerDownSyncsReleasesPowerAndReboots)
{
    start();
    pvm->onPhySwitchTriggerSlot(2);
    EXPECT_TRUE(runner->commands().isEmpty());
    EXPECT_EQ(gpioValue(150), QByteArray("1", 2));
    pvm->onPhySwitchTriggerSlot(3);
    EXPECT_EQ(runner->commands(), (QStringList{"sync", "reboot"}));
    EXPECT_EQ(gpioValue(150), QByteArray("0", 2));
}

TEST_F(PvmMainTest, RadarAndKeyReachTheRecord)
{
    start();
    pvm->canTest()->radarStatus = 0xFFFFF321LL;
    pvm->canTestDataChangedSlot(CanTest::CodeRadar);
    EXPECT_EQ(manager->deviceData().radar, 0xFFFFF321u);
    pvm->canTest()->keyStatus = 2;
    pvm->canTestDataChangedSlot(CanTest::CodeKey);
    EXPECT_EQ(manager->deviceData().keyStatus, 2);
    pvm->canTestDataChangedSlot(40);  // unknown code: ignored
    EXPECT_TRUE(signalsSeen().isEmpty());
    EXPECT_EQ(pvm->newCalcRadarDistance(0), 1);
    EXPECT_EQ(pvm->newCalcRadarDistance(6), 2);
    EXPECT_EQ(pvm->newCalcRadarDistance(11), 3);
    EXPECT_EQ(pvm->newCalcRadarDistance(12), 0);
}

TEST_F(PvmMainTest, StartUpSwitchesTheWatchdogOn)
{
    start();
    EXPECT_TRUE(watchdog->getIsIntWdgOn());
    EXPECT_EQ(gpioValue(150), QByteArray("1", 2));
    ASSERT_NE(pvm->sharedMemoryControl(), nullptr);
    EXPECT_TRUE(pvm->sharedMemoryControl()->isInitOK());
}

TEST_F(PvmMainTest, FramesThroughToRecordRouteAndBacklight)
{
    start();
    auto sender = connectVirtualCan(virtualCanInterface(0));
    ASSERT_TRUE(sender);
    CanTest* c = pvm->canTest();
    const quint64 before = c->framesSeen();
    ASSERT_TRUE(waitFor([&] {
        sender->writeFrame(QCanBusFrame(0x7AB, QByteArray(1, '\0')));
        return waitFor([&] { return c->framesSeen() > before; }, 50);
    }, kHangMs));

    for (int i = 0; i < 5; ++i)
        sender->writeFrame(QCanBusFrame(0x1004501, QByteArray::fromHex("000000000050")));
    sender->writeFrame(QCanBusFrame(0x681AA02, QByteArray::fromHex("21")));
    sender->writeFrame(QCanBusFrame(0x4812501, QByteArray::fromHex("0000003100")));
    sender->writeFrame(QCanBusFrame(0x3E5, QByteArray::fromHex("000000100818")));

    // The record reaches the block by itself, through the coalescing delay.
    QByteArray block;
    ASSERT_TRUE(waitFor([&] {
        block = peerRead();
        return block.size() == 64 && block.at(18) == 4 && block.at(12) == 33 && block.at(4) == 0x21 &&
               static_cast<unsigned char>(block.at(24)) == 0x21;
    }, kHangMs)) << block.toHex().constData();
    EXPECT_EQ(signalsSeen(), QList<int>{0});

    // Route to DA at once, backlight about 400 ms later by the real poll.
    ASSERT_TRUE(waitFor([&] { return runner->commands().size() >= 2; }, kHangMs));
    const auto e = runner->entries();
    EXPECT_EQ(e[0].cmd, root() + "/etc/set_q508gmsl_0.sh 0");
    EXPECT_EQ(e[1].cmd, root() + "/etc/set_q508gmsl_1.sh");
    EXPECT_GE(e[1].atMs - e[0].atMs, 360);  // 40 ticks, coarse timer slack
}

TEST_F(PvmMainTest, SerdesPollKeepsItsPeriod)
{
    // The route and backlight timing holds lower bounds only, which a longer
    // period meets too: here the period is held from above, to within a
    // third. A 1 ms timer of the test reads the backlight countdown (one step
    // a poll) against the monotonic clock, so each poll is seen at most one
    // beat late. Polls at least Q apart make n intervals span at least nQ
    // between the first poll's beat before and the last one's beat: a hard
    // bound, which load (late polls) only loosens. A beat that comes a poll
    // period or more after the one before shows the process stopped or not
    // run: no interval is taken across it. Proof is a mean interval under
    // a third above the period; a few rounds are tried.
    const qint64 kPollNs = 10 * 1000 * 1000;  // the daemon's poll period
    const int kIntervals = 45;
    const int kMostRounds = 10;
    start();
    SerdesControl* serdes = pvm->serdesControl();
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // A view switch starts the backlight's countdown afresh.
    const auto countdown = [&] {
        if (serdes->backlightTicks() < 5)
            serdes->switchVideoSlot(serdes->getIsShowPVM() ? 0 : 1);
        return serdes->backlightTicks();
    };
    qint64 lastBeat = -1;
    qint64 from = -1;  // the beat before the first poll of this stretch, -1 before it
    int seen = 0, rounds = 0, gaps = 0;
    int intervals = 0, stretchIntervals = 0;
    qint64 spanNs = 0, stretchNs = 0;
    bool done = false, held = false;
    std::string means;
    // A loop that blocks until the next timer is due: one that looks for
    // events now and then would make every poll late.
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (done)
            return;
        const qint64 now = nowNs();
        const qint64 before = lastBeat;
        lastBeat = now;
        const bool stood = before >= 0 && now - before >= kPollNs;
        if (before < 0 || stood) {
            // A new stretch: what the last one measured is kept.
            if (stood)
                ++gaps;
            intervals += stretchIntervals;
            spanNs += stretchNs;
            stretchIntervals = 0;
            stretchNs = 0;
            from = -1;
            seen = countdown();
            return;
        }
        const int polls = seen - serdes->backlightTicks();
        seen = countdown();
        if (polls <= 0)
            return;
        if (from < 0) {
            from = before;  // later polls in the same beat are left out
            return;
        }
        stretchIntervals += polls;
        stretchNs = now - from;
        const int n = intervals + stretchIntervals;
        if (n < kIntervals)
            return;
        const qint64 span = spanNs + stretchNs;
        // A mean interval under 4/3 of the period.
        held = n * 4 * kPollNs > 3 * span;
        means += " " + std::to_string(span / n / 1000) + "us";
        done = held || ++rounds == kMostRounds;
        if (done) {
            loop.quit();
            return;
        }
        intervals = stretchIntervals = 0;
        spanNs = stretchNs = 0;
        from = before;  // the last poll starts the next round's first interval
    });
    beat.start(1);
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, &loop, &QEventLoop::quit);
    hang.start(kHangMs);
    loop.exec();
    ASSERT_TRUE(done) << "mean intervals of " << kIntervals << " polls:" << means << ", "
                      << gaps << " stops";
    EXPECT_TRUE(held) << "mean intervals of " << kIntervals << " polls:" << means << " ("
                      << gaps << " stops left out)";
}
