#!/usr/bin/env bash
# Compares the export table of a built library with the export list: the C
# names of the list, CrashTest's C++ name, and on Windows its MSVC name.
set -euo pipefail
library=$1 list=$2 dump=$3
expected=$(mktemp) actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
{ cat "$list"; echo _Z9CrashTestiPiS_; } > "$expected"
case "$library" in
  *.dll)
    echo '?CrashTest@@YAXHPEAH0@Z' >> "$expected"
    # The name table follows "[Ordinal/Name Pointer] Table"; rows are "[n] name".
    "$dump" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' > "$actual" ;;
  *)
    "$dump" -D --defined-only "$library" | awk '$2 ~ /^[TDBRW]$/ {print $3}' > "$actual" ;;
esac
if diff <(sort -u "$expected") <(sort -u "$actual"); then
  echo "exports match: $(wc -l < "$expected") names"
else
  echo "export table of $library differs from the list (< expected, > found)" >&2
  exit 1
fi
