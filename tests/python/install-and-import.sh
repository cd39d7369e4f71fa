#!/usr/bin/env bash
# Usage: install-and-import.sh <build-dir> <python> <module-folder-under-prefix> <expected-version>
# Installs the build into a temporary prefix and imports the installed module from outside the trees.
set -euo pipefail
build=$1
python=$2
folder=$3
expected=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cd "$work"
output=$(PYTHONPATH="$work/prefix/$folder" "$python" -c \
  'import velorin_tessalink_py as vt; print(vt.Tessalink.Version(), vt.__file__)' 2>/dev/null)
case "$output" in
  "$expected $work/prefix/$folder/velorin_tessalink_py"*) echo "installed module works: $output" ;;
  *) echo "installed module printed '$output', expected version '$expected' from $work/prefix/$folder" >&2; exit 1 ;;
esac
