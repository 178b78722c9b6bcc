/* A host whose main thread calls exit() while its threads are making
 * requests: each thread creates an application of its own or shares one,
 * then in a loop creates a window, shows it, asks for an item's information
 * and waits for a user action that its partner thread releases.
 *
 *     qvz_exiting_host THREADS REQUESTS
 *
 * Main connects, starts THREADS threads, waits until they have made REQUESTS
 * calls between them (10 s at the most) and calls exit(0) while they go on.
 * Prints "Connect=<result>" and "requests=<calls made before the exit>".
 *
 * Built twice: linked with the library, and (QVZ_HOST_DLOPEN) loading it
 * with dlopen from main, so that the exit runs the library's steps in the
 * other order the system has. */
#include "QVZIZUdad.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#ifdef QVZ_HOST_DLOPEN
#include <dlfcn.h>

#ifdef __SANITIZE_ADDRESS__
/* As in the test sandbox: GCC 12's leak check at exit misreads the dynamic
 * TLS of a library opened with dlopen while its threads still run, and
 * crashes in its tracer. */
__attribute__((visibility("default"))) const char* __asan_default_options(void);
const char* __asan_default_options(void)
{
    return "intercept_tls_get_addr=0";
}
#endif
#endif

/* The functions the host calls, linked or looked up. */
static struct
{
    int32_t (*connect)(void);
    int32_t (*createApplication)(const char*, const char*);
    int32_t (*createWindow)(const char*, int32_t*, int32_t);
    int32_t (*showWindow)(const char*, bool, int32_t);
    int32_t (*getItemInfo)(const char*, const char*, char*, int32_t, uint32_t*);
    int32_t (*waitForUserAction)(const char*, char*, int32_t);
    int32_t (*releaseUserActionWait)(const char*, int32_t);
} api;

#ifdef QVZ_HOST_DLOPEN
#define QVZ_LOOK_UP(FIELD, NAME) *(void**)&api.FIELD = dlsym(library, #NAME)

static int loadApi(void)
{
    void* library = dlopen("libQVZIZUdad.so", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
    {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 0;
    }
    QVZ_LOOK_UP(connect, Connect);
    QVZ_LOOK_UP(createApplication, ClientCreateApplicationWithTitle);
    QVZ_LOOK_UP(createWindow, ClientCreateWindow);
    QVZ_LOOK_UP(showWindow, ClientShowWindow);
    QVZ_LOOK_UP(getItemInfo, ClientGetItemInfo);
    QVZ_LOOK_UP(waitForUserAction, ServerWaitForUserAction);
    QVZ_LOOK_UP(releaseUserActionWait, ReleaseUserActionWait);
    return api.connect != NULL && api.createApplication != NULL && api.createWindow != NULL &&
           api.showWindow != NULL && api.getItemInfo != NULL && api.waitForUserAction != NULL &&
           api.releaseUserActionWait != NULL;
}
#else
static int loadApi(void)
{
    api.connect = Connect;
    api.createApplication = ClientCreateApplicationWithTitle;
    api.createWindow = ClientCreateWindow;
    api.showWindow = ClientShowWindow;
    api.getItemInfo = ClientGetItemInfo;
    api.waitForUserAction = ServerWaitForUserAction;
    api.releaseUserActionWait = ReleaseUserActionWait;
    return 1;
}
#endif

#define MAX_THREADS 16
#define APPLICATIONS 4

static long requests = 0;

static void counted(int32_t result)
{
    (void)result;
    __atomic_fetch_add(&requests, 1, __ATOMIC_RELAXED);
}

static long requestsMade(void)
{
    return __atomic_load_n(&requests, __ATOMIC_RELAXED);
}

/* Threads 2k and 2k+1 share an application; the odd one waits for user
 * actions on window 1, the even one releases them. */
static void* makeRequests(void* arg)
{
    const int index = (int)(long)arg;
    char app[16];
    char item[1024];
    snprintf(app, sizeof app, "Exit%d", (index / 2) % APPLICATIONS);
    counted(api.createApplication(app, "T"));
    for (;;)
    {
        int32_t windowId = -1;
        uint32_t size = sizeof item;
        counted(api.createWindow(app, &windowId, 0));
        counted(api.showWindow(app, true, windowId));
        counted(api.getItemInfo(app, "Item", item, windowId, &size));
        if (index % 2 == 1)
            counted(api.waitForUserAction(app, item, 1));
        else
            counted(api.releaseUserActionWait(app, 1));
    }
    return NULL;
}

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? atoi(argv[1]) : 8;
    const long wanted = argc > 2 ? atol(argv[2]) : 0;
    const long long deadline = nowMs() + 10000;
    int i;
    if (threads < 1 || threads > MAX_THREADS || !loadApi())
        return 2;
    printf("Connect=%d\n", (int)api.connect());
    fflush(stdout);
    for (i = 0; i < threads; ++i)
    {
        pthread_t thread;
        if (pthread_create(&thread, NULL, makeRequests, (void*)(long)i) != 0)
            return 2;
        pthread_detach(thread);
    }
    while (requestsMade() < wanted && nowMs() < deadline)
    {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    printf("requests=%ld\n", requestsMade());
    fflush(stdout);
    exit(0);
}
