#!/bin/bash
# check_exports.sh DLL LIST: the DLL's export table names exactly the entries
# of LIST (plus the members of the two exported classes), and the DLL needs
# only the system's DLLs (secur32 and crypt32 for TLS among them).
set -euo pipefail
DLL=$1 LIST=$2
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
table=$("$OBJDUMP" -p "$DLL")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | sed -n 's/^\s*\[ *[0-9]*\] //p')
plain=$(grep -v -E '^_ZN(K)?(5PCStr|7PSocket)' <<<"$exports" | sort)
want=$(grep -v '^#' "$LIST" | sed '/^$/d' | sort)
status=0
if [[ $plain != "$want" ]]; then
  echo "export table differs from $LIST:"; diff <(echo "$want") <(echo "$plain") || true; status=1
fi
for class in 5PCStr 7PSocket; do
  grep -q -E "^_ZN(K)?$class" <<<"$exports" || { echo "no members of class ${class#?} exported"; status=1; }
done
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$table" | tr 'A-Z' 'a-z' | sort -u)
for d in $dlls; do
  case $d in
    kernel32.dll|user32.dll|ws2_32.dll|oleaut32.dll|ole32.dll|msvcrt.dll|advapi32.dll|secur32.dll|crypt32.dll) ;;
    *) echo "needs a DLL that is not the system's: $d"; status=1 ;;
  esac
done
echo "$(wc -l <<<"$want") entries and the two classes checked; imports: $(echo $dlls)"
exit $status
