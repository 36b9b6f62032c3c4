#!/usr/bin/env bash
# Builds the Debian binary and source packages of the last commit the way
# Debian builds them (dpkg-buildpackage -us -uc through debian/), in a
# scratch folder outside the tree, so that nothing is left in the checkout.
# The results, with the build log, go to the folder given (build-deb/ by
# default). SOURCE_DATE_EPOCH is the last commit's time unless set: two
# builds of one commit give the same .deb, byte for byte.
#   packaging/build_deb.sh [out-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
version=$(dpkg-parsechangelog -S Version)
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git archive --format=tar --prefix="skarnel-$version/" HEAD | tar -x -C "$scratch"
mkdir -p "$out"
rm -f "$out"/skarnel[_-]*
if ! (cd "$scratch/skarnel-$version" && dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
find "$scratch" -maxdepth 1 -type f -name 'skarnel*' -exec cp -p {} "$out"/ \;
ls "$out"
