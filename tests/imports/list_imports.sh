# Sourced: vessory_imports FILE prints what a PE file imports, one
# "dll function" line each (the DLL's name in lower case; "#N" for an import
# by ordinal), sorted. Fails when objdump cannot read the file.
vessory_imports() {
  local headers
  headers=$(i686-w64-mingw32-objdump -p "$1" 2>&1) || { printf '%s\n' "$headers" >&2; return 1; }
  awk '
    /^The Import Tables/ { inside = 1; next }
    /^The (Export|Delay Import) Tables|^PE File Base Relocations|^The Function Table/ { inside = 0 }
    !inside { next }
    /^\tDLL Name: / { dll = tolower($3); next }
    dll && /^\t[0-9a-f]+\t +[0-9]+/ {
      if (NF >= 3 && $3 != "<none>") print dll, $3; else print dll, "#" $2
    }
  ' <<<"$headers" | sort -u
}

# vessory_exports FILE prints the names a PE file exports, one a line, sorted.
vessory_exports() {
  i686-w64-mingw32-objdump -p "$1" 2>/dev/null |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | sort -u
}
