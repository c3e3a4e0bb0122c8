/* The main program of the timing runs: starts and ends, nothing more. */
int main(void) { return 0; }
