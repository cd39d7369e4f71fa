#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run (test peers included).
# Idempotent and quiet; run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3 ccache
  clang-14 libclang-rt-14-dev llvm-14 lld
  libfastrtps-dev libfastcdr-dev  # Fast DDS: a peer of the tests and benchmarks only
  libboost-log-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev libboost-regex-dev
  nlohmann-json3-dev libpugixml-dev libxml2-dev libpcap-dev
  pybind11-dev python3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  cyclonedds-dev cyclonedds-tools tshark
  iproute2 util-linux tzdata gdb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections 2>/dev/null || true
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
