#!/usr/bin/env bash
# The build-isolation check on small archives made here with the compiler
# CXX: it must pass on objects that keep to their builds and fail on each of
# the two faults it looks for.
set -euo pipefail
cxx=$1
check=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# An inline function each build emits (weak), and a helper that only the
# AVX-512 object defines, called from a baseline object.
cat > shared.h <<'SRC'
inline int shared_helper(int x) { return x * 3 + 1; }
SRC
cat > base.cpp <<'SRC'
#include "shared.h"
int only_avx512_helper(int);
int entry_avx512(int);
int entry(int x) { return shared_helper(x) + entry_avx512(x); }
int calls_up(int x) { return only_avx512_helper(x); }
SRC
cat > kernel_avx512.cpp <<'SRC'
#include "shared.h"
int only_avx512_helper(int x) { return x + 2; }
int entry_avx512(int x) { return shared_helper(x) + only_avx512_helper(x); }
SRC
cat > clean.cpp <<'SRC'
int entry_avx512(int);
int entry(int x) { return entry_avx512(x) + 1; }
SRC
cat > clean_avx512.cpp <<'SRC'
static int local_helper(int x) { return x - 1; }
int entry_avx512(int x) { return local_helper(x); }
SRC
for src in base kernel_avx512 clean clean_avx512; do
  "$cxx" -O0 -c "$src.cpp" -o "$src.cpp.o"
done
ar rc bad.a base.cpp.o kernel_avx512.cpp.o
ar rc clean.a clean.cpp.o clean_avx512.cpp.o

"$check" clean.a >/dev/null || { echo "the check failed on objects that keep to their builds"; exit 1; }
if out=$("$check" bad.a); then
  echo "the check passed on objects that cross between builds"; exit 1
fi
grep -q "weak symbol in two builds: .*shared_helper" <<<"$out" || { echo "missed the shared inline function: $out"; exit 1; }
grep -q "uses .*only_avx512_helper" <<<"$out" || { echo "missed the call into the AVX-512 object: $out"; exit 1; }
if grep -q "entry_avx512" <<<"$out"; then echo "refused a dispatch entry: $out"; exit 1; fi
echo "the check finds both faults"
