/* A linked host that returns from main while one of its threads waits in
 * ServerWaitForUserAction that nobody releases. Prints the monotonic time at
 * which main returns; the process must end soon after. */
#include "QVZIZUdad.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void* waitForUserAction(void* unused)
{
    char itemName[1024] = "";
    (void)unused;
    ServerWaitForUserAction("Waiter", itemName, 1);
    return NULL;
}

/* The stand-in server library logs each call as it starts. */
static int waitHasBegun(void)
{
    const char* path = getenv("QVZ_LEGACY_CALL_LOG");
    char line[4096];
    int found = 0;
    FILE* log = path != NULL ? fopen(path, "r") : NULL;
    if (log == NULL)
        return 0;
    while (!found && fgets(line, sizeof line, log) != NULL)
        found = strncmp(line, "PLserverWaitForUserAction|", 26) == 0;
    fclose(log);
    return found;
}

int main(void)
{
    pthread_t waiter;
    const long long deadline = nowMs() + 10000;
    printf("Connect=%d\n", (int)Connect());
    printf("ClientCreateApplication=%d\n", (int)ClientCreateApplication("Waiter"));
    if (pthread_create(&waiter, NULL, waitForUserAction, NULL) != 0)
        return 2;
    while (!waitHasBegun() && nowMs() < deadline)
    {
        const struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
    printf("waiting=%d\n", waitHasBegun());
    printf("returnedAtMs=%lld\n", nowMs());
    fflush(stdout);
    return 0;
}
