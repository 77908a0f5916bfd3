#!/bin/bash
# windows-import-library.sh OBJDUMP DLLTOOL DLL DEF IMPORTLIB: writes the import
# library of the DLL so that callers link its entries under the names their
# compilers give them: the C entries and class members as they are, the
# standard-convention entries by their decorated names (SendMail@24 for the
# export SendMail, PSendMail2@8 for the export _PSendMail2@8).  The linker's
# own import library names each entry only by its export name.
set -euo pipefail
OBJDUMP=$1 DLLTOOL=$2 DLL=$3 DEF=$4 OUT=$5
declare -A decorated
# "Name = Name@N" lines of the DLL's module-definition file: stdcall entries.
while read -r export _ internal; do
  decorated[$export]=$internal
done < <(grep -E '^\s+[A-Za-z_][A-Za-z0-9_@]* = [A-Za-z_][A-Za-z0-9_]*@[0-9]+\s*$' "$DEF")
work=$(mktemp)
trap 'rm -f "$work"' EXIT
{
  echo "LIBRARY $(basename "$DLL")"
  echo "EXPORTS"
  "$OBJDUMP" -p "$DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
  while read -r name; do
    if [[ -n ${decorated[$name]:-} ]]; then echo "    ${decorated[$name]} == $name"; else echo "    $name"; fi
  done
} >"$work"
"$DLLTOOL" -d "$work" -D "$(basename "$DLL")" -l "$OUT"
