/* A readdir as POSIX allows it to be: one that leaves errno changed when it
 * succeeds. Preloaded into the launcher, it shows whether the launcher tells
 * the end of a listing from a failure the way POSIX says it must. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>

struct dirent *readdir(DIR *dir)
{
    static struct dirent *(*next)(DIR *);
    if (next == NULL)
        next = (struct dirent * (*)(DIR *)) dlsym(RTLD_NEXT, "readdir");
    struct dirent *e = next(dir);
    if (e != NULL)
        errno = EINVAL;
    return e;
}
