#!/usr/bin/env bash
# Lists the dynamic symbols the shared library defines and fails on any name
# that is not part of the interface, or on a test hook of the testing core
# found anywhere in the library, local symbols included.
set -euo pipefail
lib=$1
hooks='zorvik::(alloc_fail_at|alloc_hook_reset|alloc_count|mem_stats_current|mem_stats_peak|mem_stats_reset_peak|thread_pool_in_flight|thread_pool_job_capacity|thread_pool_waiting_callers|thread_pool_entered_callers|thread_pool_threads_told_to_stop|slot_waiters)\('
hooked=$(nm -C "$lib" | grep -E "$hooks" || true)
if [ -n "$hooked" ]; then
  echo "test hooks in the shipped library:"; echo "$hooked"; exit 1
fi
allowed='^(zorvik_[a-z0-9_]+|boolean_to_str|chroma_subsampling_to_str|colorspace_to_str|data_alignment_to_str|enc_mode_to_str|endianness_to_str|format_to_str|memory_management_mode_to_str|profile_to_str|ra_opt_to_str)$'
bad=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v -E "$allowed" | grep -v -E '^(_init|_fini)$' || true)
if [ -n "$bad" ]; then
  echo "symbols outside the interface:"; echo "$bad"; exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -c -E "$allowed")
echo "$count interface symbols exported"
