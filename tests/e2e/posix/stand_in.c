/* Stands in for zok.EXE in the end-to-end tests: writes what it received to
 * the file named by ZOK_RECORD (its process id, its arguments, ZOK_PROBE,
 * line 1 of ZOK.DFT as it found it, its open descriptors and the signals it
 * got ignored, blocked and pending), in the keys launch_cases.hpp describes, then
 * exits with the status ZOK_STATUS asks for. It writes nothing to its
 * standard streams: what they carry is the launcher's alone. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The hexadecimal mask of a "SigIgn:" or "SigBlk:" line of /proc/self/status. */
static void signal_mask(const char *field, char *out, size_t size)
{
    char line[256];
    FILE *f = fopen("/proc/self/status", "r");
    snprintf(out, size, "(unknown)");
    if (f == NULL)
        return;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, field, strlen(field)) == 0) {
            snprintf(out, size, "%s", line + strlen(field) + strspn(line + strlen(field), " \t"));
            out[strcspn(out, "\n")] = '\0';
        }
    }
    fclose(f);
}

int main(int argc, char **argv)
{
    const char *record = getenv("ZOK_RECORD");
    const char *probe = getenv("ZOK_PROBE");
    const char *status = getenv("ZOK_STATUS");
    /* Listed before the record is opened, so that it is not among them. */
    char fds[512] = "";
    size_t used = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d != NULL) {
        int own = dirfd(d);
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (e->d_name[0] == '.' || atoi(e->d_name) == own)
                continue;
            used += (size_t)snprintf(fds + used, sizeof fds - used, "%s%s", used ? "," : "", e->d_name);
            if (used >= sizeof fds)
                break;
        }
        closedir(d);
    }
    /* The new ZOK.DFT must be in place before the main program starts. */
    char line1[512] = "(none)";
    FILE *dft = fopen("ZOK.DFT", "rb");
    if (dft != NULL) {
        if (fgets(line1, sizeof line1, dft) != NULL)
            line1[strcspn(line1, "\r\n")] = '\0';
        else
            snprintf(line1, sizeof line1, "(none)");
        fclose(dft);
    }
    char ignored[64], blocked[64], pending[64];
    signal_mask("SigIgn:", ignored, sizeof ignored);
    signal_mask("SigBlk:", blocked, sizeof blocked);
    signal_mask("SigPnd:", pending, sizeof pending);
    if (record != NULL) {
        FILE *f = fopen(record, "w");
        if (f == NULL)
            return 99;
        fprintf(f, "pid=%ld\nargc=%d\n", (long)getpid(), argc);
        for (int i = 0; i < argc; ++i)
            fprintf(f, "arg%d=%s\n", i, argv[i]);
        fprintf(f, "probe=%s\nline1=%s\nfds=%s\nsigign=%s\nsigblk=%s\nsigpnd=%s\n", probe ? probe : "(unset)", line1, fds,
                ignored, blocked, pending);
        if (fclose(f) != 0)
            return 99;
    }
    return status ? atoi(status) : 0;
}
