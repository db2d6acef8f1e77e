#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format (the root .clang-format)
# makes of it; names the files.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
files=$(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | sort)
bad=0
for f in $files; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "format: $(wc -w <<<"$files") files formatted"
exit $bad
