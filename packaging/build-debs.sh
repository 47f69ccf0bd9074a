#!/usr/bin/env bash
# build-debs.sh SOURCE_DIR BUILD_DIR: makes the source package of the project
# (3.0 native: the sources, the OPC UA bridge's modules as scripts/setup-deps.sh
# installed them, and the packaging CMake configured into
# BUILD_DIR/packaging/debian) and builds the binary packages from it with
# dpkg-buildpackage, as any Debian package is built; the .dsc, its tarball,
# the .changes, the .buildinfo and the packages go to BUILD_DIR/debs.
# TOLVAR_PACKAGE_JOBS: the build's parallel jobs (default: every core).
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
version=$(dpkg-parsechangelog -l "$build_dir/packaging/debian/changelog" -SVersion)
work=$build_dir/debian-work
out=$build_dir/debs
tree=$work/tolvar-$version

rm -rf "$work" "$out"
mkdir -p "$tree" "$out"
cd "$source_dir"
# The sources: in a Git checkout the files it tracks or would (not those it
# ignores), as the working tree has them; otherwise the tree without its
# build folders.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar -c --null -T - | tar -x -C "$tree"
else
  tar -c --exclude='./build*' --exclude=./.git --exclude=./debian . | tar -x -C "$tree"
fi
bridge=apps/tolvar-view/sources/opcua/bridge
if [ -d "$bridge/node_modules" ]; then
  tar -c --exclude=.installed-lock "$bridge/node_modules" | tar -x -C "$tree"
fi
cp -r "$build_dir/packaging/debian" "$tree/debian"

# Every file dated as the changelog is, so that the same sources make the
# same source package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$tree/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

cd "$tree"
dpkg-buildpackage -us -uc -j"${TOLVAR_PACKAGE_JOBS:-$(nproc)}"
cd "$work"
mv ./*.dsc ./*.tar.* ./*.changes ./*.buildinfo ./*.deb "$out"/
if compgen -G '*.ddeb' >/dev/null; then mv ./*.ddeb "$out"/; fi
