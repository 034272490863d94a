# demo-table.awk: prints sablewick results as aligned tables for the demo.
# Input, one result per line, either
#   the command line's picture of a records result:
#     [{id: "1", name: "apple"}, {id: "2", name: "pear"}]
#   (field names from the first record as the header), or, with -v tabs=1,
#   rows of tab-separated columns (a ReturnText result, rows split by line).
# A line of another shape (an "{error}" text, say) is printed as it is.

# Reads the quoted text at s[i] (i at the opening quote), undoing the
# picture's escapes; sets quoted_end to the position after the closing quote.
function quoted(s, i,    out, c) {
  out = ""
  for (i++; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") { i++; c = substr(s, i, 1); if (c == "n") c = "\n"; else if (c == "t") c = "\t"; else if (c == "r") c = "\r" }
    else if (c == "\"") { quoted_end = i + 1; return out }
    out = out c
  }
  quoted_end = 0
  return out
}

# Parses a records picture into rows/cells/names; 0 when it is not one.
function parse_records(s,    i, c, name, field, rest) {
  rows = 0; columns = 0
  if (substr(s, 1, 2) != "[{" || substr(s, length(s) - 1) != "}]") return 0
  i = 2
  while (i <= length(s)) {
    c = substr(s, i, 1)
    if (c == "{") { rows++; field = 0; i++; continue }
    if (c == "}" || c == "," || c == " " || c == "]") { i++; continue }
    # name: "value"
    rest = substr(s, i)
    if (!match(rest, /^[^:]+: "/)) return 0
    name = substr(rest, 1, RLENGTH - 3)
    field++
    if (rows == 1) { names[field] = name; columns = field }
    cell[rows, field] = quoted(s, i + RLENGTH - 1)
    if (!quoted_end) return 0
    i = quoted_end
  }
  return rows > 0
}

function print_table(header,    r, f, w, line) {
  for (f = 1; f <= columns; f++) {
    width[f] = header ? length(names[f]) : 0
    for (r = 1; r <= rows; r++) if (length(cell[r, f]) > width[f]) width[f] = length(cell[r, f])
  }
  if (header) {
    line = ""; for (f = 1; f <= columns; f++) line = line sprintf("%-" width[f] "s  ", names[f])
    sub(/ +$/, "", line); print "   " line
    line = ""; for (f = 1; f <= columns; f++) { w = ""; while (length(w) < width[f]) w = w "-"; line = line w "  " }
    sub(/ +$/, "", line); print "   " line
  }
  for (r = 1; r <= rows; r++) {
    line = ""; for (f = 1; f <= columns; f++) line = line sprintf("%-" width[f] "s  ", cell[r, f])
    sub(/ +$/, "", line); print "   " line
  }
}

tabs {
  rows++
  n = split($0, parts, "\t")
  # A separator after the last column leaves an empty one: not a column.
  if (n > 1 && parts[n] == "") n--
  for (f = 1; f <= n; f++) cell[rows, f] = parts[f]
  if (n > columns) columns = n
  next
}
!tabs {
  if (parse_records($0)) print_table(1)
  else print "   " $0
}
END { if (tabs && rows) print_table(0) }
