#!/usr/bin/env bash
# Checks that no code compiled for one instruction-set build can be reached by
# another build's code through the linker, over the code symbols of the
# objects of the static core (ARCHIVE). An object's build is its source's suffix: *_avx512.cpp.o,
# *_avx2.cpp.o, everything else baseline. It fails when
#   - an object of a lower build (baseline below AVX2 below AVX-512)
#     references a symbol that only objects of a higher build define, other
#     than the build's dispatch entries (NAME_avx2, NAME_avx512), which only
#     the dispatch table takes, chosen by the processor test; or
#   - a weak (inline, template) symbol is defined by objects of two builds:
#     the linker keeps one copy for every caller, which may be the one
#     compiled with instructions the processor lacks.
set -euo pipefail
archive=$1
nm -A "$archive" | awk '
  # Whether a name is a dispatch entry: a C name, or any identifier of a
  # mangled one (<length><identifier> pieces), that ends in _avx2 or _avx512.
  function is_entry(name,    i, len, id) {
    if (name ~ /_avx(2|512)$/) return 1
    if (substr(name, 1, 2) != "_Z") return 0
    for (i = 3; i <= length(name); ) {
      if (substr(name, i, 1) !~ /[0-9]/) { ++i; continue }
      len = 0
      while (substr(name, i, 1) ~ /[0-9]/) { len = len * 10 + substr(name, i, 1); ++i }
      id = substr(name, i, len)
      if (id ~ /_avx(2|512)$/) return 1
      i += len
    }
    return 0
  }
  function build_of(object) {
    if (object ~ /_avx512\.cpp\.o$/) return 2
    if (object ~ /_avx2\.cpp\.o$/) return 1
    return 0
  }
  {
    # archive:member:[address] type name (undefined names have no address)
    n = split($1, part, ":")
    object = part[n - 1]
    type = (NF == 3) ? $2 : $1
    name = $NF
    b = build_of(object)
    if (type == "U") {
      uses[name] = uses[name] " " object
      next
    }
    # Code only: a table holds no instructions.
    if (type == "T" || type == "W") {
      defined[name, b] = 1
      if (type == "W") weak[name, b] = object
    }
  }
  END {
    bad = 0
    for (key in weak) {
      split(key, k, SUBSEP)
      name = k[1]
      for (other = 0; other < 3; ++other) {
        if (other > k[2] && ((name, other) in weak)) {
          print "weak symbol in two builds: " name " (" weak[name, k[2]] ", " weak[name, other] ")"
          bad = 1
        }
      }
    }
    for (name in uses) {
      if (is_entry(name)) continue
      m = split(uses[name], users, " ")
      for (i = 1; i <= m; ++i) {
        b = build_of(users[i])
        if ((name, b) in defined) continue
        lower_or_same = 0
        for (below = 0; below <= b; ++below) if ((name, below) in defined) lower_or_same = 1
        if (lower_or_same) continue
        for (above = b + 1; above < 3; ++above) {
          if ((name, above) in defined) {
            print "build " b " object " users[i] " uses " name ", defined only by a higher build"
            bad = 1
          }
        }
      }
    }
    exit bad
  }'
echo "no symbol crosses between builds"
