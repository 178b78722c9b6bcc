/* The demo host: one round of the dialogue a host has with the MMI server
 * through the public header only. It builds a small screen, waits for the
 * operator, tells them what they clicked, reads back what they typed and
 * cleans up, printing each call with its return code.
 *
 *   qvz-demo [--wait SECONDS]
 *
 * SECONDS (default 60) bounds each wait for the operator: a watchdog thread
 * releases a wait that lasts longer, so the demo always ends. The exit code
 * is 0 when every call returned 0, else 1. */
#include "QVZIZUdad.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define APP "Demo"
#define TEXT_SIZE 1024

/* The texts starting with "@" are keys of the dictionary in lang/. */
static const char* const screen =
    "<Screen>"
    "<label name=\"Prompt\" text=\"@LBL_NAME\"/>"
    "<edit name=\"Name\" maxLength=\"20\"/>"
    "<button name=\"Ok\" text=\"@LBL_OK\"/>"
    "<button name=\"Cancel\" text=\"@LBL_CANCEL\"/>"
    "</Screen>";

enum WaitKind { NO_WAIT, USER_ACTION_WAIT, EVENT_WAIT };

/* What the main thread waits for, for the watchdog. */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    enum WaitKind kind;
    int32_t window;
    struct timespec deadline;
    int stopping;
} watch = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NO_WAIT, -1, {0, 0}, 0};

static int waitSeconds = 60;
static int failures = 0;

static int32_t step(const char* call, int32_t rc)
{
    printf("%-28s = %d\n", call, (int)rc);
    fflush(stdout);
    if (rc != QVZ_OK)
        ++failures;
    return rc;
}

static int later(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec >= b->tv_nsec);
}

/* Releases the wait the main thread is in once it has lasted waitSeconds.
 * The release is repeated each second until the wait has ended, since one
 * that comes just before the main thread enters the call would be lost. */
static void* watchdog(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&watch.lock);
    while (!watch.stopping) {
        if (watch.kind == NO_WAIT) {
            pthread_cond_wait(&watch.changed, &watch.lock);
            continue;
        }
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (!later(&now, &watch.deadline)) {
            pthread_cond_timedwait(&watch.changed, &watch.lock, &watch.deadline);
            continue;
        }
        const enum WaitKind kind = watch.kind;
        const int32_t window = watch.window;
        /* Not held across the call: the release has to reach the library
         * while the main thread is inside it. */
        pthread_mutex_unlock(&watch.lock);
        printf("watchdog: no answer from the operator in %d s, releasing the wait\n", waitSeconds);
        fflush(stdout);
        /* On this back end ServerReleaseEventWait leaves an event waiter
         * waiting; ServerClearEvents ends the wait. */
        if (kind == USER_ACTION_WAIT)
            ReleaseUserActionWait(APP, window);
        else
            ServerClearEvents(APP, window);
        pthread_mutex_lock(&watch.lock);
        watch.deadline.tv_sec += 1;
    }
    pthread_mutex_unlock(&watch.lock);
    return NULL;
}

static void watchWait(enum WaitKind kind, int32_t window)
{
    pthread_mutex_lock(&watch.lock);
    watch.kind = kind;
    watch.window = window;
    clock_gettime(CLOCK_REALTIME, &watch.deadline);
    watch.deadline.tv_sec += waitSeconds;
    pthread_cond_signal(&watch.changed);
    pthread_mutex_unlock(&watch.lock);
}

static void stopWatching(int stopping)
{
    pthread_mutex_lock(&watch.lock);
    watch.kind = NO_WAIT;
    watch.stopping = stopping;
    pthread_cond_signal(&watch.changed);
    pthread_mutex_unlock(&watch.lock);
}

static int readArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            char* end = NULL;
            errno = 0;
            const long seconds = strtol(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 86400)
                return 0;
            waitSeconds = (int)seconds;
        } else {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (!readArguments(argc, argv)) {
        fprintf(stderr, "usage: %s [--wait SECONDS]   (1 to 86400, default 60)\n", argv[0]);
        return 2;
    }
    pthread_t watchdogThread;
    if (pthread_create(&watchdogThread, NULL, watchdog, NULL) != 0) {
        fprintf(stderr, "qvz-demo: cannot start the watchdog thread\n");
        return 1;
    }

    int32_t window = -1;
    step("Connect", Connect());
    step("ClientCreateApplication", ClientCreateApplication(APP));
    step("ClientCreateWindow", ClientCreateWindow(APP, &window, 0));
    printf("  window id %d\n", (int)window);
    step("ClientSetWindowTitle", ClientSetWindowTitle(APP, window, "@TWIN_MAIN"));
    step("ClientBuildScreen", ClientBuildScreen(APP, screen, window));
    step("ClientShowWindow", ClientShowWindow(APP, true, window));
    step("ClientSetEvent", ClientSetEvent(APP, window, "Changed", "Name"));

    printf("Waiting for the operator to click a button (at most %d s)...\n", waitSeconds);
    fflush(stdout);
    char item[TEXT_SIZE] = "";
    watchWait(USER_ACTION_WAIT, window);
    const int32_t actionRc = step("ServerWaitForUserAction", ServerWaitForUserAction(APP, item, window));
    stopWatching(0);
    if (actionRc == QVZ_OK)
        printf("  clicked: %s\n", item);

    char message[TEXT_SIZE + 64];
    if (actionRc == QVZ_OK)
        snprintf(message, sizeof message, "You clicked <%s>.", item);
    else
        snprintf(message, sizeof message, "Nothing was clicked.");
    step("ClientShowMsg", ClientShowMsg(APP, "@TMSG", message));

    char info[4096] = "";
    uint32_t infoSize = sizeof info;
    if (step("ClientGetItemInfo", ClientGetItemInfo(APP, "Name", info, window, &infoSize)) == QVZ_OK)
        printf("  %s\n", info);

    printf("Waiting for the operator to raise the event \"Changed\" on the edit (at most %d s)...\n", waitSeconds);
    fflush(stdout);
    char eventItem[TEXT_SIZE] = "";
    char objectType[TEXT_SIZE] = "";
    char eventType[TEXT_SIZE] = "";
    watchWait(EVENT_WAIT, window);
    int32_t eventRc;
    /* Every user action is also reported as an event, with empty types: the
     * click above, and any click since, come this way before the event. */
    while ((eventRc = step("ServerWaitForEvent", ServerWaitForEvent(APP, window, eventItem, objectType,
                                                                    eventType))) == QVZ_OK &&
           eventType[0] == '\0')
        printf("  the user action %s, as an event\n", eventItem);
    stopWatching(0);
    if (eventRc == QVZ_OK)
        printf("  event %s on %s (%s)\n", eventType, eventItem, objectType);

    step("ClientDestroyWindow", ClientDestroyWindow(APP, window));
    step("ClientDestroyApplication", ClientDestroyApplication(APP));
    step("Disconnect", Disconnect());

    stopWatching(1);
    pthread_join(watchdogThread, NULL);
    printf("%s\n", failures == 0 ? "Demo done: every call returned 0." : "Demo done with failures.");
    return failures == 0 ? 0 : 1;
}
