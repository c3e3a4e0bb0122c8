// Included before anything else in every C++ file of the DOS build: no
// library binary is linked there, so the C++ library's templates that the
// other builds take ready-made from it (std::string's among them) are
// instantiated here instead. The library's configuration header defines the
// switch without looking for a definition of it, so it is changed after it.
#pragma once

#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
