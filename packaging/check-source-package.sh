#!/usr/bin/env bash
# check-source-package.sh BUILD_DIR: the source package `make package` left in
# BUILD_DIR/debs is built in a clean Debian 12 root (mmdebstrap, buildd
# variant: build-essential and nothing else) that has only its Build-Depends
# installed (apt-get build-dep), twice: unpacked into two folders of
# different names and lengths, without a compiler cache. The two sets of
# binary packages must be the same byte for byte; where they are not, the
# files that differ are named. The packages apt downloads are kept in
# BUILD_DIR/package-root-cache between runs. TOLVAR_PACKAGE_JOBS: each
# build's parallel jobs (default: every core).
set -euo pipefail
build_dir=$(realpath "$1")
debs=$build_dir/debs
cache=$build_dir/package-root-cache
root=$build_dir/source-root
jobs=${TOLVAR_PACKAGE_JOBS:-$(nproc)}
dsc=$(cd "$debs" && ls ./*.dsc)
dsc=${dsc#./}
mkdir -p "$cache"
rm -rf "$root" "$build_dir/source-check"
mkdir -p "$build_dir/source-check/in"
cp "$debs/$dsc" "$debs"/*.tar.* "$build_dir/source-check/in/"

cat > "$build_dir/source-check/in-root.sh" <<SCRIPT
set -eux
export DEBIAN_FRONTEND=noninteractive
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_GENERATOR CXX CC CXXFLAGS CFLAGS LDFLAGS CCACHE_DIR
apt-get build-dep -y /tmp/source/$dsc
for folder in /build/first /build/a-second-folder-of-another-name; do
  mkdir -p \$folder
  dpkg-source -x /tmp/source/$dsc \$folder/tolvar
  (cd \$folder/tolvar && dpkg-buildpackage -b -us -uc -j$jobs)
done
SCRIPT

start=$(date +%s)
mmdebstrap --variant=buildd --skip=essential/unlink,cleanup/apt/lists \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in $cache /var/cache/apt/archives/" \
  --customize-hook='mkdir -p "$1"/tmp/source' \
  --customize-hook="sync-in $build_dir/source-check/in /tmp/source" \
  --customize-hook="copy-in $build_dir/source-check/in-root.sh /tmp" \
  --customize-hook='chroot "$1" sh /tmp/in-root.sh' \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  --customize-hook="sync-out /build $build_dir/source-check/out" \
  bookworm "$root"
echo "check-source-package: built twice from the Build-Depends alone in $(( $(date +%s) - start )) s"

first=$build_dir/source-check/out/first
second=$build_dir/source-check/out/a-second-folder-of-another-name
status=0
count=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  count=$((count + 1))
  if [ ! -f "$second/$name" ]; then
    echo "check-source-package: the second build made no $name" >&2
    status=1
  elif ! cmp -s "$deb" "$second/$name"; then
    echo "check-source-package: $name differs between the two builds; its files that differ:" >&2
    rm -rf "$build_dir/source-check/x" && mkdir -p "$build_dir/source-check/x/1" "$build_dir/source-check/x/2"
    dpkg-deb -R "$deb" "$build_dir/source-check/x/1"
    dpkg-deb -R "$second/$name" "$build_dir/source-check/x/2"
    diff -rq "$build_dir/source-check/x/1" "$build_dir/source-check/x/2" >&2 || true
    status=1
  fi
done
if [ "$count" -lt 8 ]; then
  echo "check-source-package: only $count packages were built" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "check-source-package: the $count packages of the two builds are the same byte for byte"
  rm -rf "$root"
fi
exit $status
