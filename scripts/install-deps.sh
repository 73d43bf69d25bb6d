#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the
# benchmarks need and the machine lacks. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libeigen3-dev libglm-dev libtbb-dev
  python3-numpy librsvg2-bin zlib1g-dev libopenmpi-dev openmpi-bin
  clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present (${packages[*]})"
  exit 0
fi
echo "install-deps: $((${#packages[@]} - ${#missing[@]})) of ${#packages[@]} packages present; missing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing ${missing[*]}; run as root, or install them with apt-get" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
