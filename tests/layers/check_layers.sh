#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers,
# from the top (the exported entry points) down to the ground; a folder may
# include its own layer and every layer below it, never one above.
#
#   check_layers.sh SOURCE_DIR
#
# Climbs that are known and still to be mended are listed in
# known_climbs.txt beside this script, one "file -> header" per line; the
# check fails on any climb not listed there, and on a listed one that no
# longer exists, so that the list only ever shrinks.
set -euo pipefail
root=${1:?usage: check_layers.sh SOURCE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cd "$root"

layers=(
  "api"
  "decoder"
  "pool"
  "slice rdd35"
  "kernels encoder_kernels sdi"
  "dispatch"
  "base"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

# The layer folder of a path below src/ (or the SDI module's sources).
layer_of() {
  case "$1" in
    submodules/QelSDIMapping/src/*) echo sdi ;;
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    *) echo "" ;;
  esac
}

# The layer of an included header: "folder/name.h" below src/, or a bare name
# of the SDI module.
layer_of_include() {
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) [ -f "submodules/QelSDIMapping/src/$1" ] && echo sdi || echo "" ;;
  esac
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT
while IFS= read -r file; do
  own=$(layer_of "$file")
  [ -n "${rank[$own]+x}" ] || { echo "check_layers: $file lies in no layer" >&2; exit 1; }
  while IFS= read -r header; do
    target=$(layer_of_include "$header")
    [ -n "$target" ] && [ -n "${rank[$target]+x}" ] || continue
    if [ "${rank[$target]}" -lt "${rank[$own]}" ]; then
      echo "$file -> $header" >>"$found"
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find src submodules/QelSDIMapping/src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

known="$here/known_climbs.txt"
listed=$(mktemp)
trap 'rm -f "$found" "$listed"' EXIT
if [ -f "$known" ]; then
  { grep -v -e '^#' -e '^$' "$known" || true; } | sort -u >"$listed"
fi
status=0
new=$(sort -u "$found" | comm -23 - "$listed")
gone=$(sort -u "$found" | comm -13 - "$listed")
if [ -n "$new" ]; then
  echo "includes that climb to a higher layer (layers from the top: ${layers[*]}):"
  echo "$new"
  status=1
fi
if [ -n "$gone" ]; then
  echo "mended climbs still listed in known_climbs.txt (remove them):"
  echo "$gone"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "no include climbs to a higher layer beyond the $(wc -l <"$listed") listed in known_climbs.txt"
fi
exit $status
