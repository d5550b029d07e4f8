#!/usr/bin/env bash
# Checks that every C++ and C file of the project is formatted as
# .clang-format says (clang-format 14, tools/deps.sh --format); names each
# file that is not and fails. The files git tracks or would track (new ones
# included), so build directories and node_modules are never looked at.
#   tools/check_format.sh          check
#   clang-format -i FILE...        to format the files it names
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
while IFS= read -r file; do
  [ -f "$file" ] && files+=("$file")  # not one deleted since the last commit
done < <(git ls-files --cached --others --exclude-standard -- \
           'src/*' 'testing/*' 'tests/*' 'bench/*' 'fuzz/*' 'tools/*' | sort -u | grep -E '\.(cc|h|c)$')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check_format.sh: no source files found" >&2
  exit 1
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check_format.sh: the files above are not formatted; run clang-format -i on them" >&2
  exit 1
fi
echo "check_format.sh: ${#files[@]} files formatted"
