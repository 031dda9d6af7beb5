#!/usr/bin/env bash
# Builds Debian's own QtCore and QtNetwork, from the exact qt6-base source package of the installed Qt and
# with Debian's features, with ThreadSanitizer, and prints the folder holding the two libraries. Put it first
# in LD_LIBRARY_PATH of the data-race suites: the runtime then sees Qt's atomics and locks, so Qt's own
# hand-overs between threads are no longer guesswork; Debian's other Qt libraries load on top unchanged.
# Qt's frames then show in every stack, glib's event dispatch below each event: a suppression naming glib (or
# any library under Qt's event loop) must then match only its own top frame (race_top), or it hides ours.
# Cache: ${XDG_CACHE_HOME:-$HOME/.cache}/qorphone/tsan-qt/<Debian version>-<key of the build recipe>/lib,
# outside the clone, so only the first run on a machine builds; later runs only print it. Safe to run again
# and side by side (one builds, the others wait); a failed run leaves nothing behind. Cost of the first run
# on two cores (JOBS, default nproc): a 56 MB download (the source package and Debian's source index),
# about 10 minutes (1 to configure, 9 to build; 19 CPU minutes), up to 15 on a loaded machine, 0.7 GB of
# scratch space; 30 MB kept.
# The -dev packages Debian builds these two modules with are in scripts/setup.sh; run as root, this installs
# any still missing.
set -euo pipefail

version=6.4.2+dfsg-10
# The source package's files, as Debian's index lists them.
sums="1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970  qt6-base_6.4.2+dfsg-10.dsc
4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e  qt6-base_6.4.2+dfsg.orig.tar.xz
d1a2621b1acb1606db7274ccdb96654564cea04af836c5b86da94e150714d16c  qt6-base_6.4.2+dfsg-10.debian.tar.xz"

say() { echo "tsan-qt: $*" >&2; }

# The libraries replace the installed ones under Debian's QtGui and QtWidgets, which use QtCore's private
# interface: only the very same version fits.
for p in libqt6core6 libqt6network6; do
  installed=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
  if [ "$installed" != "$version" ]; then
    say "$p is ${installed:-not installed}, this script builds $version: update version and sums here"
    exit 1
  fi
done

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Debian's configuration (its debian/rules) for the features that shape QtCore's and QtNetwork's binary
# interface or behaviour, and its layout, which QtCore keeps to find Debian's plugins and translations. Only
# Core and Network are built; moc and the other tools are Debian's own of the same version (built here they
# would run under ThreadSanitizer, twice as slow a build). -O1 -g1 as in the suites' own build: readable
# stacks at a bearable speed.
flags=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
  -DFEATURE_sanitize_thread=ON
  -DQT_FORCE_FIND_TOOLS=ON -DQT_HOST_PATH=/usr "-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$arch/cmake"
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF
  -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF
  -DCMAKE_INSTALL_PREFIX=/usr -DINSTALL_BINDIR=lib/qt6/bin "-DINSTALL_LIBDIR=lib/$arch"
  -DINSTALL_LIBEXECDIR=lib/qt6/libexec "-DINSTALL_ARCHDATADIR=lib/$arch/qt6"
  "-DINSTALL_EXAMPLESDIR=lib/$arch/qt6/examples" -DINSTALL_DATADIR=share/qt6
  "-DINSTALL_HOSTDATADIR=lib/$arch/qt6" -DINSTALL_DOCDIR=share/qt6/doc -DINSTALL_SYSCONFDIR=/etc/xdg
  "-DINSTALL_INCLUDEDIR=include/$arch/qt6" "-DINSTALL_MKSPECSDIR=lib/$arch/qt6/mkspecs"
  -DINSTALL_PUBLICBINDIR=bin
  -DFEATURE_mimetype_database=OFF -DFEATURE_dbus_linked=ON -DFEATURE_doubleconversion=ON
  -DFEATURE_system_doubleconversion=ON -DFEATURE_glib=ON -DFEATURE_icu=ON -DFEATURE_pcre2=ON
  -DFEATURE_system_pcre2=ON -DFEATURE_system_zlib=ON -DFEATURE_zstd=ON -DFEATURE_ssl=ON
  -DFEATURE_openssl_linked=OFF -DFEATURE_libproxy=ON -DFEATURE_system_proxies=ON -DFEATURE_system_libb2=ON
  -DFEATURE_sctp=ON -DFEATURE_gssapi=ON -DFEATURE_brotli=ON -DFEATURE_lttng=OFF -DFEATURE_journald=OFF
  -DFEATURE_rpath=OFF -DFEATURE_relocatable=OFF
)
compiler="$(c++ --version | head -n 1)"
# The scratch folder's name is kept out of the file names the libraries' line tables give (file-prefix-map):
# stacks name Qt's files alike on every machine.
key=$(printf '%s\n' "$version" "$compiler" "${flags[@]}" file-prefix-map | sha256sum | cut -c1-12)
root="${XDG_CACHE_HOME:-$HOME/.cache}/qorphone/tsan-qt"
dest="$root/$version-$key"
mkdir -p "$root"
exec 9>"$root/.lock"
flock 9
if [ -e "$dest/complete" ]; then
  echo "$dest/lib"
  exit 0
fi

need=()
for p in dpkg-dev xz-utils cmake ninja-build g++ pkg-config libglib2.0-dev libicu-dev libpcre2-dev zlib1g-dev \
  libzstd-dev libdouble-conversion-dev libb2-dev libssl-dev libbrotli-dev libkrb5-dev libproxy-dev \
  libsctp-dev libdbus-1-dev qt6-base-dev qt6-base-dev-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    say "install ${need[*]} (apt-get install ${need[*]}), then run this again"
    exit 1
  fi
  say "installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >&2
fi

# One build at a time (the lock), so the scratch folder can have a fixed name. A run stopped by SIGTERM or
# SIGINT once the sources are configured keeps its folder, and the next run carries the build on from there
# (scripts/test.sh starts it at idle priority and stops it before the data-race run needs it); a failed run,
# or one stopped earlier, leaves nothing behind.
work="$root/work-$version-$key"
if [ -e "$work/configured" ]; then
  say "carrying on the build in $work"
else
  rm -rf "$work"
  mkdir -p "$work"
  say "building in $work"
fi
trap 'rm -rf "$work"' EXIT
trap '[ -e "$work/configured" ] && trap - EXIT; exit 143' TERM
trap '[ -e "$work/configured" ] && trap - EXIT; exit 130' INT

if [ ! -e "$work/configured" ]; then
  # The source package through apt, from the machine's own Debian sources turned into source entries, with
  # apt's lists and caches kept in the scratch folder (the system's stay untouched).
  mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/src"
  for f in /etc/apt/sources.list.d/*.sources; do
    if [ -e "$f" ]; then
      sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
    fi
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^deb /deb-src /p' \
    >"$work/apt/sources.list" || true
  apt=(-q -o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::State::Lists=$work/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  [ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)
  apt-get "${apt[@]}" update >&2
  (cd "$work/src" && apt-get "${apt[@]}" source --download-only "qt6-base=$version" >&2)
  (cd "$work/src" && sha256sum --quiet -c - <<<"$sums") || {
    say "the downloaded source package does not match its checksums"
    exit 1
  }
  # Applies Debian's patches.
  dpkg-source -x "$work/src/qt6-base_$version.dsc" "$work/qtbase" >&2

  cmake -S "$work/qtbase" -B "$work/build" -G Ninja --log-level=WARNING "${flags[@]}" \
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$work/=qt6-base-$version/" \
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$work/=qt6-base-$version/" >&2
  # The configuration must be Debian's: its public feature headers are installed (qt6-base-dev). Only the
  # left-out widgets show (QT_NO_WIDGETS, which neither module reads).
  for h in QtCore/qconfig.h:corelib/global/qconfig.h QtCore/qtcore-config.h:corelib/qtcore-config.h \
    QtNetwork/qtnetwork-config.h:network/qtnetwork-config.h; do
    if ! diff <(grep '^#define' "/usr/include/$arch/qt6/${h%%:*}" | sort) \
      <(grep '^#define' "$work/build/src/${h#*:}" | grep -v '^#define QT_NO_WIDGETS$' | sort) >&2; then
      say "${h%%:*} differs from Debian's (above): the libraries would not fit the installed Qt"
      exit 1
    fi
  done
  touch "$work/configured"
fi
cmake --build "$work/build" -j "${JOBS:-$(nproc)}" --target Core Network >&2

mkdir -p "$work/out/lib"
cp -P "$work/build/lib/$arch"/libQt6{Core,Network}.so.6* "$work/out/lib/"
# Every symbol of Qt's that the built libraries and Debian's other Qt libraries take from these two must be
# there.
others=()
for l in /usr/lib/"$arch"/libQt6*.so.6; do
  case "$l" in */libQt6Core.so.6 | */libQt6Network.so.6) ;; *) others+=("$l") ;; esac
done
nm -D --defined-only --with-symbol-versions "$work/out/lib"/*.so.6 "${others[@]}" |
  awk 'NF >= 3 {sub("@@", "@", $3); print $3}' | sort -u >"$work/defined"
for l in "$work/out/lib"/*.so.6 "${others[@]}"; do
  missing=$(nm -D --undefined-only --with-symbol-versions "$l" | awk '$2 ~ /@Qt_6/ {print $2}' | sort -u |
    comm -23 - "$work/defined")
  if [ -n "$missing" ]; then
    say "$(basename "$l") needs symbols the built libraries lack:"
    echo "$missing" | head -n 20 >&2
    exit 1
  fi
done
touch "$work/out/complete"
rm -rf "$dest"
mv "$work/out" "$dest"
say "built $dest ($(du -sh "$dest" | cut -f1))"
echo "$dest/lib"
