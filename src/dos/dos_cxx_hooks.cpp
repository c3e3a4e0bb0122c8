// The C++ library's error hooks. Built without exceptions, the library
// calls these where it would throw; none can return, and each ends the run
// as a refusal, before the rewrite or with the old file kept.
#include <bits/functexcept.h>

#include "dos_messages.h"
#include "dos_system.hpp"

namespace std {

void __throw_bad_alloc() { zok::dos::refuse(ZOK_DOS_OUT_OF_MEMORY); }
void __throw_bad_array_new_length() { zok::dos::refuse(ZOK_DOS_OUT_OF_MEMORY); }
void __throw_length_error(const char*) { zok::dos::refuse(ZOK_DOS_OUT_OF_MEMORY " (texte trop long)"); }
void __throw_logic_error(const char*) { zok::dos::refuse("erreur interne (logique)"); }
void __throw_out_of_range(const char*) { zok::dos::refuse("erreur interne (hors limites)"); }
void __throw_out_of_range_fmt(const char*, ...) { zok::dos::refuse("erreur interne (hors limites)"); }
void __throw_invalid_argument(const char*) { zok::dos::refuse("erreur interne (argument invalide)"); }

}  // namespace std

extern "C" {

void __cxa_pure_virtual() { zok::dos::refuse("erreur interne (fonction virtuelle pure)"); }
void abort() { zok::dos::refuse("erreur interne (arret)"); }

}  // extern "C"
