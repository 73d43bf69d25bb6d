#!/usr/bin/env bash
# Installs what the benchmarks build against: Google Benchmark, and the
# fixed-size vector and matrix peers (Eigen, GLM). Debian packages only.
set -euo pipefail
packages=(libbenchmark-dev libeigen3-dev libglm-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "bench/setup.sh: missing ${missing[*]}; run as root or install them with apt-get" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
