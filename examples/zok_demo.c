/* A stand-in for the real main program: prints line 1 of ZOK.DFT, where the
 * launcher has just put the universal-time stamp. */
#include <stdio.h>
#include <string.h>

int main(void)
{
    char line[256];
    FILE *f = fopen("ZOK.DFT", "rb");
    if (f == NULL) {
        perror("zok.EXE: ZOK.DFT");
        return 1;
    }
    if (fgets(line, sizeof line, f) == NULL)
        line[0] = '\0';
    fclose(f);
    line[strcspn(line, "\r\n")] = '\0';
    printf("zok.EXE: line 1 of ZOK.DFT is \"%s\"\n", line);
    printf("zok.EXE: label \"%.18s\", stamp %s\n", line, strlen(line) > 18 ? line + 18 : "(none)");
    return 0;
}
