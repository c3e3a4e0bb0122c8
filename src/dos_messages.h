/* Messages of the DOS start-up, for the assembly files that give them. */
#define ZOK_DOS_NO_MEMORY "zok_dep: memoire insuffisante (64 Ko requis)\r\n"
