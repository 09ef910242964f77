#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is laid out as .clang-format says; prints the places
# that differ and fails if there are any. `clang-format -i` on a file fixes it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
