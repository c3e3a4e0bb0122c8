/* The least any correct launcher must do: read ZOK.DFT, read the local time
 * once, write the new file beside it, flush it, rename it over ZOK.DFT,
 * flush the directory and exec zok.EXE. No parsing and no checks beyond
 * return codes: the yardstick the launcher is measured against. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int main(void)
{
    int fd = open("ZOK.DFT", O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    char *buf = malloc((size_t)st.st_size + 64);
    if (buf == NULL)
        return 1;
    ssize_t n = read(fd, buf, (size_t)st.st_size);
    if (n < 0 || close(fd) != 0)
        return 1;

    time_t now = time(NULL);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[32];
    int len = snprintf(stamp, sizeof stamp, "%04d%02d%02d.%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    for (int i = 0; i < len && 18 + i < n; ++i)
        buf[18 + i] = stamp[i];

    fd = open(".ZOK.DFT.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, buf, (size_t)n) != n || fsync(fd) != 0 || close(fd) != 0)
        return 1;
    if (rename(".ZOK.DFT.tmp", "ZOK.DFT") != 0)
        return 1;
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0)
        return 1;

    char *argv[] = {"zok.EXE", NULL};
    execve("./zok.EXE", argv, environ);
    return 255;
}
