#!/usr/bin/env bash
# build-debs.sh SOURCE_DIR BUILD_DIR: packs a built tree of the project (a
# shared-library build for /usr, see `make package`) into Debian packages in
# BUILD_DIR/debs, with debhelper, from the packaging CMake configured into
# BUILD_DIR/packaging/debian.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$build_dir/debian-work
out=$build_dir/debs

rm -rf "$work" "$out"
mkdir -p "$work" "$out"
cp -r "$build_dir/packaging/debian" "$work/debian"
# The files debhelper takes from the source tree, as it would find them in a
# source package.
ln -s "$source_dir/examples" "$work/examples"

cd "$work"
export TOLVAR_BUILD_DIR=$build_dir TOLVAR_DEB_DIR=$out
# Changelogs, pages and timestamps as the sources have them.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
debian/rules binary
