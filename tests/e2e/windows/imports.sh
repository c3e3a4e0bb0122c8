#!/bin/sh
# Fails unless every DLL a Windows program imports is one that Windows
# itself ships: the compiler's runtime must be linked in.
#   imports.sh PROGRAM.exe
set -eu
dlls=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$1: no imports read"; exit 1; }
for d in $dlls; do
    case $(printf '%s' "$d" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | advapi32.dll | shell32.dll | msvcrt.dll | ntdll.dll | user32.dll) echo "$1 imports $d" ;;
    *) echo "$1 imports $d, which is not a system DLL"; exit 1 ;;
    esac
done
