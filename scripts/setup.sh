#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
# As root it installs them; anyone else is told the exact apt line.
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          # peers and references the tests run
          tmux lrzsz ckermit gkermit unzip zip man-db dpkg-dev
          vttest nano vim less procps libssh-dev openssh-server openssh-client libvterm-dev socat inetutils-telnetd
          htop mc
          # the benchmark scripts (bench/lib.sh watches files with it)
          python3
          # the sanitizer and fuzzing builds
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
