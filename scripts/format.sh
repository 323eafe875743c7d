#!/usr/bin/env bash
# Formats the C++ files changed against HEAD (or against the revision given).
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD}
{ git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } |
  sort -u | while read -r f; do [ -f "$f" ] && clang-format -i "$f"; done
