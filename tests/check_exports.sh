#!/usr/bin/env bash
# Lists the dynamic symbols the shared library defines and fails on any name
# that is not part of the interface.
set -euo pipefail
lib=$1
allowed='^(zorvik_[a-z0-9_]+|boolean_to_str|chroma_subsampling_to_str|colorspace_to_str|data_alignment_to_str|enc_mode_to_str|endianness_to_str|format_to_str|memory_management_mode_to_str|profile_to_str|ra_opt_to_str)$'
bad=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v -E "$allowed" | grep -v -E '^(_init|_fini)$' || true)
if [ -n "$bad" ]; then
  echo "symbols outside the interface:"; echo "$bad"; exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -c -E "$allowed")
echo "$count interface symbols exported"
