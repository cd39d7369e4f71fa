#!/usr/bin/env bash
# Usage: install-and-build-host.sh <build-dir> <host-project-dir> <expected-version>
# Installs the built library into a temporary prefix, copies the host project next to it, builds
# it with find_package(VelorinTessalink) and checks what it prints.
set -euo pipefail
build=$1
host=$2
expected=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r "$host" "$work/host"
cmake -S "$work/host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host-build" >/dev/null

output=$(cd "$work" && "$work/host-build/version_host")
if [[ "$output" != "$expected" ]]; then
  echo "host printed '$output', expected '$expected'" >&2
  exit 1
fi
echo "installed package works: $output"
