// Qt is not built for ThreadSanitizer, and QThread::wait() can return on a
// flag guarded by Qt's futex-based mutex, which it cannot see: deleting the
// QThread afterwards would be reported as a race with the thread's last
// wake-up of its waiters. Only that one is left out.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n";
}
