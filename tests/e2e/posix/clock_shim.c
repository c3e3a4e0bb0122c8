/* The wall clock of a 32-bit system, set to ZOK_CLOCK seconds after 1970
 * and answered as the C library answers there: time(), with its 32-bit
 * time_t, fails with EOVERFLOW past 19 January 2038 03:14:07, and
 * __time64, which a build asking for 64-bit time calls instead, gives the
 * date. Preloaded into a 32-bit launcher, which reads the wall clock through
 * one of the two and no other call (its dynamic imports show it). */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Not from <time.h>: in a build asking for 64-bit time it would name
 * __time64 what is defined here as time. */
int32_t time(int32_t *t);
int64_t __time64(int64_t *t);

static int64_t the_clock(void)
{
    const char *text = getenv("ZOK_CLOCK");
    char *end = NULL;
    errno = 0;
    const long long seconds = text != NULL ? strtoll(text, &end, 10) : 0;
    if (text == NULL || *text == '\0' || *end != '\0' || errno != 0) {
        fputs("clock_shim: ZOK_CLOCK must be a number of seconds\n", stderr);
        abort();
    }
    return seconds;
}

int64_t __time64(int64_t *t)
{
    const int64_t now = the_clock();
    if (t != NULL)
        *t = now;
    return now;
}

int32_t time(int32_t *t)
{
    const int64_t now = the_clock();
    if (now < INT32_MIN || now > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    if (t != NULL)
        *t = (int32_t)now;
    return (int32_t)now;
}
