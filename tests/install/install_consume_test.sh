#!/usr/bin/env bash
# Installs a build into a scratch prefix and uses it as an outside project
# would: checks what was installed (header, library with its SONAME links,
# pkg-config file, CMake package, and nothing else), then builds the decode
# example against the prefix with pkg-config and with find_package(zorvik),
# and decodes a small codestream with each, loading the installed library.
#
# install_consume_test.sh CMAKE BUILD SOURCE WORK MAKE-INPUT CC GENERATOR
#   MAKE-PROGRAM VERSION LIBDIR INCLUDEDIR STATIC
# VERSION is the build's major.minor.patch; LIBDIR and INCLUDEDIR are the
# install directories relative to the prefix; STATIC is ON when the build
# installs the static library too.
set -euo pipefail
cmake=$1 build=$2 source=$3 work=$4 make_input=$5 cc=$6 generator=$7 make_program=$8
version=$9 libdir=${10} includedir=${11} static=${12}
major=${version%%.*}

# fail MESSAGE [DETAIL...]: prints the message and each detail on its own
# line, and fails the test.
fail() {
  printf 'install test: %s\n' "$1" >&2
  shift
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >&2; fi
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
lib=$prefix/$libdir
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed:" "$(cat "$work/install.log")"

# --- What the prefix holds -------------------------------------------------
expected=(
  "$includedir/zorvik.h"
  "$libdir/libzorvik.so"
  "$libdir/libzorvik.so.$major"
  "$libdir/libzorvik.so.$version"
  "$libdir/pkgconfig/zorvik.pc"
  "$libdir/cmake/zorvik/zorvik-config.cmake"
  "$libdir/cmake/zorvik/zorvik-config-version.cmake"
  "$libdir/cmake/zorvik/zorvik-targets.cmake"
)
if [ "$static" = ON ]; then expected+=("$libdir/libzorvik.a"); fi
# The per-configuration targets file is named after the build type.
per_config="$libdir/cmake/zorvik/zorvik-targets-*.cmake"
mapfile -t installed < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ] || fail "not installed: $f"
done
found_per_config=0
for f in "${installed[@]}"; do
  # shellcheck disable=SC2053 # $per_config is a pattern
  if [[ $f == $per_config ]]; then found_per_config=1; continue; fi
  known=0
  for e in "${expected[@]}"; do [ "$f" = "$e" ] && known=1; done
  [ $known = 1 ] || fail "installed but not part of the package: $f"
done
[ $found_per_config = 1 ] || fail "not installed: $per_config"

[ "$(readlink "$lib/libzorvik.so")" = "libzorvik.so.$major" ] ||
  fail "libzorvik.so does not link to libzorvik.so.$major"
[ "$(readlink "$lib/libzorvik.so.$major")" = "libzorvik.so.$version" ] ||
  fail "libzorvik.so.$major does not link to libzorvik.so.$version"
readelf -d "$lib/libzorvik.so.$version" | grep -q "(SONAME).*\[libzorvik\.so\.$major\]" ||
  fail "libzorvik.so.$version has no SONAME libzorvik.so.$major"
"$source/tests/check_exports.sh" "$lib/libzorvik.so.$version" >/dev/null ||
  fail "the installed library exports names outside the interface"

# --- Running what was built against the prefix ---------------------------
input=$work/example.jxs
"$make_input" "$input" || fail "making the input failed"

# expect_loads_installed BINARY: the binary resolves libzorvik inside the
# prefix, through its SONAME.
expect_loads_installed() {
  readelf -d "$1" | grep -q "(NEEDED).*\[libzorvik\.so\.$major\]" ||
    fail "$1 does not need libzorvik.so.$major"
  ldd "$1" | grep -q "libzorvik\.so\.$major => $lib/libzorvik\.so\.$major " ||
    fail "$1 does not load the installed library:" "$(ldd "$1")"
}

# expect_decodes BINARY: the 256 x 128 4:2:2 picture decodes to V210,
# ((256 + 47) / 48) * 32 words * 4 bytes * 128 lines = 98304 bytes.
expect_decodes() {
  local out=$1.v210 status=0 printed
  printed=$("$1" "$input" "$out" v210 2 2>&1) || status=$?
  [ $status = 0 ] || fail "$1 exited with $status:" "$printed"
  [[ $printed == *"256 x 128"* ]] || fail "$1 did not print the geometry:" "$printed"
  [ "$(stat -c %s "$out")" = 98304 ] || fail "$1 wrote $(stat -c %s "$out") bytes, expected 98304"
}

# expect_no_libzorvik_needed BINARY: linked with the static archive.
expect_no_libzorvik_needed() {
  if readelf -d "$1" | grep -q "(NEEDED).*libzorvik"; then fail "$1 needs the shared library"; fi
}

# With pkg-config, as a Makefile would.
mkdir "$work/pkg-config"
export PKG_CONFIG_PATH=$lib/pkgconfig
pc_version=$(pkg-config --modversion zorvik) || fail "pkg-config does not find zorvik"
[ "$pc_version" = "$version" ] || fail "zorvik.pc gives version $pc_version, expected $version"
# shellcheck disable=SC2046 # the flags are words
"$cc" "$source/examples/decode.c" -o "$work/pkg-config/decode" $(pkg-config --cflags --libs zorvik) ||
  fail "building the example with pkg-config failed"
# shellcheck disable=SC2046
"$cc" "$source/tests/install/version_check.c" -o "$work/pkg-config/version_check" \
  $(pkg-config --cflags --libs zorvik) || fail "building version_check with pkg-config failed"
LD_LIBRARY_PATH=$lib expect_loads_installed "$work/pkg-config/decode"
LD_LIBRARY_PATH=$lib expect_decodes "$work/pkg-config/decode"
LD_LIBRARY_PATH=$lib "$work/pkg-config/version_check" "$pc_version" ||
  fail "the installed library reports another version than zorvik.pc"
if [ "$static" = ON ]; then
  # A whole static program: the archive with what Libs.private names.
  # shellcheck disable=SC2046
  "$cc" "$source/examples/decode.c" -o "$work/pkg-config/decode_static" \
    $(pkg-config --static --cflags --libs zorvik) -static ||
    fail "linking the example statically with pkg-config failed"
  expect_no_libzorvik_needed "$work/pkg-config/decode_static"
  expect_decodes "$work/pkg-config/decode_static"
fi
unset PKG_CONFIG_PATH

# With find_package(zorvik), as a CMake project would; the consumer's build
# tree RPATH points at the imported library.
"$cmake" -S "$source/tests/install/consumer" -B "$work/cmake" -G "$generator" \
  -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DZORVIK_EXPECTED_VERSION="$version" -DZORVIK_CONSUME_STATIC="$static" \
  -DZORVIK_EXAMPLE_SOURCE="$source/examples/decode.c" \
  -DZORVIK_VERSION_CHECK_SOURCE="$source/tests/install/version_check.c" \
  >"$work/cmake-configure.log" 2>&1 ||
  fail "configuring the CMake consumer failed:" "$(cat "$work/cmake-configure.log")"
grep -q -F -x "zorvik_DIR:PATH=$lib/cmake/zorvik" "$work/cmake/CMakeCache.txt" ||
  fail "find_package(zorvik) did not find the package in the prefix"
grep -q -F -- "-- zorvik $version from" "$work/cmake-configure.log" ||
  fail "find_package(zorvik) does not give version $version:" "$(cat "$work/cmake-configure.log")"
"$cmake" --build "$work/cmake" >"$work/cmake-build.log" 2>&1 ||
  fail "building the CMake consumer failed:" "$(cat "$work/cmake-build.log")"
expect_loads_installed "$work/cmake/decode"
expect_decodes "$work/cmake/decode"
"$work/cmake/version_check" "$version" || fail "the installed library reports another version than the package"
if [ "$static" = ON ]; then
  expect_no_libzorvik_needed "$work/cmake/decode_static"
  expect_decodes "$work/cmake/decode_static"
fi
echo "installed package consumed with pkg-config and find_package"
