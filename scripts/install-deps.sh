#!/usr/bin/env bash
# Installs the Debian packages Velm needs: "run" for building and starting the
# program, "test" for building and running every test, fixture and benchmark,
# "bench" for that and the profiler that finds where a benchmark's time goes.
set -euo pipefail
what=${1:-run}

# qt6-image-formats-plugins: the preview's TIFF reader (and more).
# libfuse3-dev: the FUSE file system that serves a disk with bad sectors to the tests.
# attr: setfattr, which marks a folder of the NTFS fixtures compressed.
# dbus-daemon: a session bus of its own for the test of the desktop portal's program chooser.
# binutils: its gold linker, which links the many test programs faster.
# clang, libclang-rt-14-dev, lld: the sanitizer and fuzz builds' compiler, its
# sanitizer runtimes and its linker.
run_pkgs=(build-essential binutils cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-image-formats-plugins libgl-dev fonts-dejavu-core fonts-liberation2 xdg-utils)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld
           dosfstools exfatprogs btrfs-progs mtools ntfs-3g fuse3 libfuse3-dev fdisk gdisk sleuthkit qemu-utils zip unzip
           python3 xvfb xauth util-linux coreutils e2fsprogs mount dbus-daemon locales attr)

# linux-perf: perf, the profiler (bench/README.md).
bench_pkgs=(linux-perf)

pkgs=("${run_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")
[ "$what" = bench ] && pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
