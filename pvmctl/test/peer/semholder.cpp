// Stand-in for a display application whose every wait is bounded, for the
// tests of swapped and removed key files. Like Qt's objects it opens the
// exchange semaphore and the block's lock through their key files once, at
// start, and looks one up again through its key file only when it finds it
// removed; it attaches the block. It answers each command line of its input
// with one line:
//   first   take the exchange semaphore                 -> "ok" | "busy"
//   second  take the block's lock                        -> "ok" | "busy"
//   give    give back what it holds                      -> "ok"
//   speed   the record's speed byte, without a take      -> "speed <n>"
//   beat    take both, move the heartbeat, read the speed, give back
//                                                        -> "speed <n>" | "busy"
//   ids     the semaphores it uses                       -> "ids <exchange> <lock>"
// Every take waits at most WAIT_MS. It ends at the end of its input; the
// kernel gives back what it still holds (SEM_UNDO).
//
// semholder SEGMENT_KEY SEMAPHORE_KEY WAIT_MS

#include "sharedipc.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>

namespace {
int semHolderOpen(const QString& key)
{
    const key_t k = ::ftok(QFile::encodeName(systemSemaphoreKeyFile(key)).constData(), 'Q');
    return k == -1 ? -1 : ::semget(k, 1, 0);
}

struct SemHolderSide {
    QString key;
    int id = -1;
    bool held = false;
};

// True when taken within waitMs.
bool semHolderTake(SemHolderSide* s, long waitMs)
{
    if (s->held)
        return true;
    for (int reopen = 0; reopen < 3; ++reopen) {
        struct sembuf op {};
        op.sem_op = -1;
        op.sem_flg = SEM_UNDO;
        struct timespec ts {};
        ts.tv_sec = waitMs / 1000;
        ts.tv_nsec = (waitMs % 1000) * 1000000L;
        int rc;
        do {
            rc = ::semtimedop(s->id, &op, 1, &ts);
        } while (rc == -1 && errno == EINTR);
        if (rc == 0) {
            s->held = true;
            return true;
        }
        if (errno != EIDRM && errno != EINVAL)
            return false;
        s->id = semHolderOpen(s->key);
    }
    return false;
}

void semHolderGive(SemHolderSide* s)
{
    if (!s->held)
        return;
    struct sembuf op {};
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    ::semop(s->id, &op, 1);
    s->held = false;
}
}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: semholder SEGMENT_KEY SEMAPHORE_KEY WAIT_MS\n");
        return 2;
    }
    const QString segmentKey = QString::fromLocal8Bit(argv[1]);
    const long waitMs = std::atol(argv[3]);
    SemHolderSide exchange{QString::fromLocal8Bit(argv[2])};
    SemHolderSide lock{segmentKey};
    exchange.id = semHolderOpen(exchange.key);
    lock.id = semHolderOpen(lock.key);
    SharedSegment segment;
    QString why;
    if (exchange.id == -1 || lock.id == -1 || !segment.attach(segmentKey, &why) || segment.size() < 28) {
        std::printf("error %s\n", qPrintable(why));
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    unsigned char beat = 0;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string cmd(line, std::strcspn(line, "\r\n"));
        unsigned char* d = reinterpret_cast<unsigned char*>(segment.data());
        const int n = segment.size();
        if (cmd == "first") {
            std::printf("%s\n", semHolderTake(&exchange, waitMs) ? "ok" : "busy");
        } else if (cmd == "second") {
            std::printf("%s\n", semHolderTake(&lock, waitMs) ? "ok" : "busy");
        } else if (cmd == "give") {
            semHolderGive(&lock);
            semHolderGive(&exchange);
            std::printf("ok\n");
        } else if (cmd == "speed") {
            std::printf("speed %d\n", d[4]);
        } else if (cmd == "beat") {
            const bool wasHeld = exchange.held && lock.held;
            if (semHolderTake(&exchange, waitMs) && semHolderTake(&lock, waitMs)) {
                beat = static_cast<unsigned char>(beat % 250 + 1);
                d[n - 4] = beat;
                std::printf("speed %d\n", d[4]);
            } else {
                std::printf("busy\n");
            }
            if (!wasHeld) {
                semHolderGive(&lock);
                semHolderGive(&exchange);
            }
        } else if (cmd == "ids") {
            std::printf("ids %d %d\n", exchange.id, lock.id);
        } else {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
