/* A host written in C against the public header only. It connects, makes a
 * few calls and exits without Disconnect, as careless hosts do; the library
 * must still clean up and let the process end. Prints each result. */
#include "QVZIZUdad.h"

#include <stdio.h>

int main(void)
{
    int32_t windowId = -1;
    bool focus = false;
    printf("Connect=%d\n", (int)Connect());
    printf("ClientCreateApplication=%d\n", (int)ClientCreateApplication("CHost"));
    printf("ClientCreateWindow=%d\n", (int)ClientCreateWindow("CHost", &windowId, 0));
    printf("ClientGetApplicationFocus=%d\n", (int)ClientGetApplicationFocus("CHost", &focus));
    printf("ClientGetApplicationCount=%d\n", (int)ClientGetApplicationCount());
    fflush(stdout);
    return 0;
}
