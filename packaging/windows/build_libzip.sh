#!/usr/bin/env bash
# Builds the static libzip that skarnel.exe reads .pk3 and .zip archives
# with, from Debian's own source package of libzip, against Debian's
# MinGW-w64 zlib (libz-mingw-w64-dev). The Windows configure runs it once
# per build folder; a later configure finds the result and reuses it.
#   packaging/windows/build_libzip.sh <folder> <toolchain file>
# <folder>/prefix then holds include/zip.h, include/zipconf.h and
# lib/libzip.a. The source comes through apt-get with a deb-src line for
# the Debian archive this machine's apt already uses, kept with its lists
# in <folder>/apt: the machine's own apt configuration and lists stay as
# they are. It needs apt-get and dpkg-source (dpkg-dev), the network once,
# and CMake and Ninja.
set -euo pipefail
folder=$1
toolchain=$(realpath "$2")
prefix=$folder/prefix
stamp=$prefix/built-from
if [ -f "$stamp" ] && [ -f "$prefix/lib/libzip.a" ]; then
  exit 0
fi
rm -rf "$folder"
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
prefix=$folder/prefix
stamp=$prefix/built-from

# The first Debian archive among the machine's apt sources (not its
# security archive): its address, its release and the key it is signed
# with, from either the one-line or the deb822 form.
archive_uri="" archive_suite="" archive_key=""
take() {  # <uri> <suite> <key>
  case "$1" in
    */debian | */debian/) ;;
    *) return 1 ;;
  esac
  archive_uri=${1%/}
  archive_suite=$2
  archive_key=$3
}
if [ -f /etc/apt/sources.list ]; then
  while read -r type rest; do
    [ "$type" = deb ] || [ "$type" = deb-src ] || continue
    key=""
    if [[ "$rest" == \[* ]]; then
      options=${rest%%]*}
      rest=${rest#*] }
      if [[ "$options" =~ signed-by=([^][:space:]]+) ]]; then key=${BASH_REMATCH[1]}; fi
    fi
    read -r uri suite _ <<<"$rest"
    take "$uri" "$suite" "$key" && break
  done </etc/apt/sources.list
fi
if [ -z "$archive_uri" ]; then
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    # Each stanza's Types, URIs, Suites and Signed-By, one stanza a line.
    stanzas=$(awk '
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { if (types != "") print types "|" uris "|" suites "|" key; types = uris = suites = key = ""; next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "uris:" { uris = $2 }
      tolower($1) == "suites:" { suites = $2 }
      tolower($1) == "signed-by:" { key = $2 }
      END { if (types != "") print types "|" uris "|" suites "|" key }' "$sources")
    while IFS='|' read -r types uri suite key; do
      [[ " $types " == *" deb "* || " $types " == *" deb-src "* ]] || continue
      take "$uri" "$suite" "$key" && break 2
    done <<<"$stanzas"
  done
fi
if [ -z "$archive_uri" ]; then
  echo "build_libzip.sh: no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
  exit 1
fi
[ -n "$archive_key" ] || archive_key=/usr/share/keyrings/debian-archive-keyring.gpg

apt=$folder/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$folder/source"
echo "deb-src [signed-by=$archive_key] $archive_uri $archive_suite main" >"$apt/sources.list"
apt_options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
echo "-- libzip for Windows: Debian's source package from $archive_uri $archive_suite"
apt-get "${apt_options[@]}" update >"$apt/update.log" 2>&1 || {
  cat "$apt/update.log" >&2
  exit 1
}
(cd "$folder/source" && apt-get "${apt_options[@]}" source libzip) >"$apt/source.log" 2>&1 || {
  cat "$apt/source.log" >&2
  exit 1
}
source_dir=$(find "$folder/source" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' -print -quit)
dsc=$(find "$folder/source" -mindepth 1 -maxdepth 1 -name 'libzip_*.dsc' -print -quit)
if [ -z "$source_dir" ] || [ -z "$dsc" ]; then
  echo "build_libzip.sh: apt-get source left no libzip source folder in $folder/source" >&2
  exit 1
fi

# The library alone, static: no tools, tests, examples or manual pages, and
# no compression or encryption beyond zlib's (each would add a library or
# a DLL that not every Windows has).
triple=$(sed -n 's/^set(CMAKE_C_COMPILER \(.*\)-gcc-posix)$/\1/p' "$toolchain")
[ -n "$triple" ] || {
  echo "build_libzip.sh: no MinGW-w64 C compiler named in $toolchain" >&2
  exit 1
}
cmake -S "$source_dir" -B "$folder/build" -G Ninja --toolchain "$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DZLIB_INCLUDE_DIR="/usr/$triple/include" -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" \
  >"$folder/configure.log" 2>&1 || {
  cat "$folder/configure.log" >&2
  exit 1
}
cmake --build "$folder/build" --target install >"$folder/build.log" 2>&1 || {
  cat "$folder/build.log" >&2
  exit 1
}
basename "$dsc" >"$stamp"
# What a later configure needs is the prefix; the lists, the source and the
# build are tens of megabytes.
rm -rf "$apt" "$folder/source" "$folder/build"
echo "-- libzip for Windows: $(cat "$stamp") built into $prefix"
