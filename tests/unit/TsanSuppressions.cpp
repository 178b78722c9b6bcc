// ThreadSanitizer's suppressions for the unit tests, read by its run-time at
// start (without effect in other builds).
//
// POCO's libraries are not instrumented: the reference count of an object that
// POCO shares between threads is an atomic that ThreadSanitizer does not see.
// When a socket reactor's thread drops the last reference to a socket's
// notifier, or to an observer of it, after another thread removed the
// connection's callbacks (a stop while a receive is pending), the
// destruction looks like a race with that other thread's use of its mutexes.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:Poco::Net::SocketNotifier::~SocketNotifier\n"
           "race:Poco::NotificationCenter::~NotificationCenter\n"
           "race:Poco::NObserver<*>::~NObserver\n";
}
