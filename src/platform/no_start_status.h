/* The launcher's exit status when the main program could not be started:
 * ZOK.DFT was rewritten, and nothing is said. Kept apart from platform.hpp
 * for the DOS start-up's assembler, which ends a refused start with it. */
#define ZOK_NO_START_STATUS 255
