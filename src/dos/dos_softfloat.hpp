// The double arithmetic of the DOS build, on integer bits only, so that the
// program holds no x87 instruction and runs on a 386 without a coprocessor:
// g++ -msoft-float calls these in place of each operation. Pure, so that the
// host's tests can compare every result with its own FPU.
#pragma once

// The names the compiler calls them by; built for the host's tests, names
// of their own, which cannot clash with the host's support library.
#ifdef ZOK_SOFT_FLOAT_HOST
#define ZOK_SOFT_FLOAT(name) zok_soft_##name
#else
#define ZOK_SOFT_FLOAT(name) __##name
#endif

extern "C" {

// a + b, a * b, a / b and the int i, correctly rounded, half to even.
double ZOK_SOFT_FLOAT(adddf3)(double a, double b);
double ZOK_SOFT_FLOAT(muldf3)(double a, double b);
double ZOK_SOFT_FLOAT(divdf3)(double a, double b);
double ZOK_SOFT_FLOAT(floatsidf)(int i);

// Below zero when a < b; at or above zero when a >= b. A NaN makes both
// false: 1 for the first, -1 for the second.
int ZOK_SOFT_FLOAT(ltdf2)(double a, double b);
int ZOK_SOFT_FLOAT(gedf2)(double a, double b);

}  // extern "C"
