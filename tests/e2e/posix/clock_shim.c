/* The wall clock of a 32-bit system, set to ZOK_CLOCK seconds after 1970
 * and answered as the C library answers there: clock_gettime, with its
 * 32-bit time_t, fails with EOVERFLOW past 19 January 2038 03:14:07, and
 * __clock_gettime64, which a build asking for 64-bit time calls instead,
 * gives the date. Preloaded into a 32-bit launcher, which reads the wall
 * clock through one of the two and no other call (its dynamic imports show
 * it); every other clock is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Not from <time.h>: in a build asking for 64-bit time it would name
 * __clock_gettime64 what is defined here as clock_gettime. The two layouts
 * of struct timespec on i386. */
struct timespec32 {
    int32_t tv_sec;
    int32_t tv_nsec;
};
struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
int clock_gettime(int clock, struct timespec32 *t);
int __clock_gettime64(int clock, struct timespec64 *t);

/* CLOCK_REALTIME, as every POSIX system numbers it on Linux. */
enum { wall_clock = 0 };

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

/* The C library's own function `name`, which a clock other than the wall
 * clock goes to. */
static void next_in_line(const char *name, void *function)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (f == NULL) {
        fprintf(stderr, "clock_shim: no %s in the C library\n", name);
        abort();
    }
    /* POSIX's way to turn dlsym's answer into a function pointer. */
    memcpy(function, &f, sizeof f);
}

int __clock_gettime64(int clock, struct timespec64 *t)
{
    if (clock != wall_clock) {
        int (*library)(int, struct timespec64 *);
        next_in_line("__clock_gettime64", &library);
        return library(clock, t);
    }
    t->tv_sec = the_clock();
    t->tv_nsec = 0;
    t->padding = 0;
    return 0;
}

int clock_gettime(int clock, struct timespec32 *t)
{
    if (clock != wall_clock) {
        int (*library)(int, struct timespec32 *);
        next_in_line("clock_gettime", &library);
        return library(clock, t);
    }
    const int64_t now = the_clock();
    if (now < INT32_MIN || now > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    t->tv_sec = (int32_t)now;
    t->tv_nsec = 0;
    return 0;
}
