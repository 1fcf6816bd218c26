#!/usr/bin/env bash
# Fails, naming each file, when a C++ source is not laid out as clang-format 14
# lays it out with .clang-format. Mend with: clang-format-14 -i FILE...
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) | sort)
# One process for every file: a diagnostic names the file before its first colon.
output=$(clang-format-14 --dry-run --Werror "${files[@]}" 2>&1)
status=$?
unformatted=$(grep -oP '^[^:\s]+(?=:\d+:\d+: error)' <<<"$output" | sort -u)
if [[ -n $unformatted ]]; then
  echo "not formatted (clang-format-14 -i FILE... mends them):"
  echo "$unformatted" | sed 's/^/  /'
  exit 1
fi
if ((status != 0)); then
  echo "clang-format-14 failed: $output"
  exit 1
fi
echo "all ${#files[@]} C++ files formatted"
