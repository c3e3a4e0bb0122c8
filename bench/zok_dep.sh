#!/bin/sh
# The launcher's job done the way a user would script it.
f=${1:-ZOK.DFT}
if [ ! -r "$f" ]; then
    printf '\r\n  Pas de fichier .dft\r\n\r\n'
    exit 1
fi
offset=$(sed -n 6p "$f" | tr -d '\r' | awk '{ print $4 + 0 }')
stamp=$(date -d "$offset hours ago" +%Y%m%d.%H%M%S)
tmp=.ZOK.DFT.$$
awk -v stamp="$stamp" 'NR == 1 { sub(/\r$/, ""); printf "%18.18s%s\r\n", $0, stamp; next } { print }' "$f" > "$tmp" &&
    sync "$tmp" && mv "$tmp" ZOK.DFT || exit 1
exec ./zok.EXE
