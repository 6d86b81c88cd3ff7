#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Idempotent: a machine that has it all already costs one dpkg query.
set -euo pipefail

packages=(
  cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 wine64 fonts-wine fonts-dejavu-core
  xvfb xdotool imagemagick locales
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy valgrind libc6-dbg:i386 g++ g++-multilib
  python3 python3-pefile
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page from the locale: ru_RU.UTF-8 gives 1251, the
# tests' usual one; en_US.UTF-8 gives 1252, a Windows without Cyrillic
# (scripts/compat.sh).
wanted=()
for l in ru_RU en_US; do
  locale -a 2>/dev/null | grep -qi "^$l\.utf-\?8\$" || wanted+=("$l")
done
if [ "${#wanted[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  for l in "${wanted[@]}"; do
    $SUDO sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen
fi
