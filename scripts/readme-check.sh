#!/usr/bin/env bash
# Runs the README's commands as a new user pastes them, in order, from the checkout: every indented command
# block from the Quick start on, but the test command (CI's test job, which runs next). Each block must end
# without error, and a block that runs more than CMake must print JSON lines.
# CI runs it first, in its fresh clone: the commands meet a checkout where nothing is built yet, and the test
# job then builds on the same build folder. With --clone it walks a fresh clone of HEAD made in a temporary
# folder instead (which builds the library anew), removed afterwards unless a command failed.
# Run as root on Debian 12 (the Quick start's set-up, and the ddsperf block's network namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --clone ]]; then
  clone=$(mktemp -d /tmp/vt-readme-clone.XXXXXX)
  git clone -q --shared "$(git rev-parse --path-format=absolute --git-common-dir)" "$clone"
  git -C "$clone" checkout -q --detach "$(git rev-parse HEAD)"
  # The clone stays for a look when a command failed.
  bash "$clone/scripts/readme-check.sh" || { echo "README check: the clone is $clone" >&2; exit 1; }
  rm -rf "$clone"
  exit 0
fi
source scripts/ci-common.sh
vt_job_timer "README job"
# As a new user: nothing set that the README's commands read.
unset BUILD_DIR LOG_DIR RECORDING TYPES
[[ -e build ]] && echo "README check: build exists already, so the commands do not meet a fresh clone"

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"; vt_job_report' EXIT
awk -v dir="$blocks" '
  /^## Quick start/ { on = 1 }
  on && !fenced && /^    / { if (!open) { ++n; open = 1 } print substr($0, 5) > (dir "/" n); next }
  { open = 0 }
  /^```/ { fenced = !fenced }
' README.md

for block in $(ls "$blocks" | sort -n); do
  file=$blocks/$block
  [[ $(cat "$file") == "bash scripts/test.sh" ]] && continue
  echo "README check: $(head -n 1 "$file")"
  start=$SECONDS
  if ! bash -e -o pipefail "$file" > "$blocks/out"; then
    echo "README check: failed:" >&2
    cat "$file" >&2
    exit 1
  fi
  json=$(grep -c '^{' "$blocks/out" || true)
  if grep -qv '^cmake ' "$file" && ((json == 0)); then
    echo "README check: printed no JSON line:" >&2
    cat "$file" >&2
    exit 1
  fi
  echo "README check: ok, $json JSON lines, $((SECONDS - start)) s"
done
