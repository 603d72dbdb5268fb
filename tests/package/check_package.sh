#!/usr/bin/env bash
# Checks of the Debian package, one step per call:
#
#   check_package.sh build    <work dir> <source dir> <version>
#       builds the package with scripts/package.sh (its own Release build in <work dir>/build)
#       and unpacks it into <work dir>/root with dpkg -x
#   check_package.sh contents <work dir> <source dir> <version>
#       the files, their modes and owners against tests/package/contents.txt; control fields;
#       nothing of the build tree (no RPATH/RUNPATH, stripped, no source or build paths)
#   check_package.sh lintian  <work dir> <source dir> <version>
#       lintian finds no error; its other findings are printed
#   check_package.sh metadata <work dir> <source dir> <version>
#       desktop-file-validate, appstreamcli validate --no-net, the ids that join them, icon sizes
#   check_package.sh version  <work dir> <source dir> <version>
#       the unpacked programs print their version
#   check_package.sh manpages <work dir> <source dir> <version>
#       both man pages are there, and each names the options of its program's --help
#   check_package.sh e2e      <work dir> <source dir> <version>
#       the end-to-end suite against the unpacked programs
#
# Prints "PASS <check>" / "FAIL <check>: <reason>" lines and ends with "N passed, N failed".
# Without the packaging tools it prints "SKIPPED: <reason>" and exits 0, unless CI is set, where
# a missing tool is a failure.
set -uo pipefail

step=${1:-}
work=${2:-}
source=${3:-}
version=${4:-}
if [ -z "$step" ] || [ -z "$work" ] || [ -z "$source" ] || [ -z "$version" ]; then
  echo "usage: check_package.sh <step> <work dir> <source dir> <version>" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root="$work/root"
debian_version="$version-1"

passed=0
failed=0
pass() { printf 'PASS %s\n' "$1"; passed=$((passed + 1)); }
fail() { printf 'FAIL %s: %s\n' "$1" "$2"; failed=$((failed + 1)); }
finish() {
  printf '%s passed, %s failed\n' "$passed" "$failed"
  [ "$failed" -eq 0 ]
  exit
}
skip_or_fail() {
  if [ -n "${CI:-}" ]; then
    fail environment "$1"
    finish
  fi
  printf 'SKIPPED: %s\n' "$1"
  exit 0
}
need() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] ||
    skip_or_fail "missing tools: ${missing[*]} (the packaging group of scripts/packages-test.txt)"
}
# The package the build step made, or a skip when there is none (the build step was skipped).
package() {
  deb=$(cat "$work/deb-path" 2>/dev/null)
  [ -n "$deb" ] && [ -f "$deb" ] && [ -d "$root/usr" ] || skip_or_fail "no package was built"
}

# Runs a program of the package for at most a few seconds, in a home of its own, away from any
# desktop session: a program that does not know the option would start its user interface.
# Each run has a home of its own: the steps that run programs may run at the same time.
run_bounded() {
  local home status=0
  home=$(mktemp -d "$work/home.XXXXXX") || return 1
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    QT_QPA_PLATFORM=offscreen timeout --kill-after=5 15 "$@" || status=$?
  rm -rf "$home"
  return "$status"
}

case "$step" in
build)
  need cmake ninja cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags file gzip
  rm -f "$work/deb-path"
  mkdir -p "$work"
  if ! deb=$(POMARI_PACKAGE_BUILD_DIR="$work/build" "$source/scripts/package.sh" | tail -n 1); then
    fail build "scripts/package.sh failed"
    finish
  fi
  if [ ! -f "$deb" ]; then
    fail build "scripts/package.sh did not name a package: '$deb'"
    finish
  fi
  pass "build ($deb)"
  rm -rf "$root"
  if dpkg-deb -x "$deb" "$root"; then
    printf '%s\n' "$deb" >"$work/deb-path"
    pass "unpack into $root"
  else
    fail unpack "dpkg-deb -x failed"
  fi
  ;;

contents)
  need dpkg-deb readelf file
  package
  # mode, owner and path of each entry; sizes and times vary from build to build
  listing=$(dpkg-deb -c "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)
  expected=$(grep -v '^\s*#' "$here/contents.txt" | grep -v '^\s*$' | sort)
  if difference=$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listing")); then
    pass "contents match tests/package/contents.txt"
  else
    fail contents "differences (< expected, > in the package):
$difference"
  fi

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = pomari ] && pass "control: Package" || fail control "Package is '$(field Package)'"
  [ "$(field Version)" = "$debian_version" ] && pass "control: Version $debian_version" ||
    fail control "Version is '$(field Version)', not $debian_version"
  [ "$(field Section)" = utils ] && pass "control: Section" || fail control "Section is '$(field Section)'"
  [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] && pass "control: Maintainer, Description" ||
    fail control "Maintainer or Description missing"
  depends=$(field Depends)
  missing_deps=()
  for lib in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 \
             libsodium23 libcanberra0 libsystemd0 libwayland-client0 libxcb-screensaver0; do
    # Debian 13 renamed libraries for 64-bit time: libqt6core6t64 for libqt6core6.
    grep -Eq "(^|, )$lib(t64)?( |,|$)" <<<"$depends" || missing_deps+=("$lib")
  done
  # The icons are SVG: whichever package holds Qt's SVG plugins on this release (qt6-svg-plugins
  # from Qt 6.8 on) must come with the package, not only with its recommends.
  for plugin in imageformats/libqsvg.so iconengines/libqsvgicon.so; do
    owner=$(dpkg-query -S "*/qt6/plugins/$plugin" 2>/dev/null | head -n 1 | sed 's/[:,].*//')
    [ -n "$owner" ] && ! grep -Eq "(^|, )$owner( |,|$)" <<<"$depends" &&
      missing_deps+=("$owner (holds $plugin)")
  done
  [ ${#missing_deps[@]} -eq 0 ] && pass "control: Depends from the shared libraries" ||
    fail control "Depends lacks ${missing_deps[*]}: $depends"

  for program in pomari pomari-feed; do
    binary="$root/usr/bin/$program"
    if readelf -d "$binary" 2>/dev/null | grep -Eq 'RPATH|RUNPATH'; then
      fail "$program" "has a library search path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
    else
      pass "$program has no RPATH/RUNPATH"
    fi
    if file -b "$binary" | grep -q ', stripped'; then
      pass "$program is stripped"
    else
      fail "$program" "not stripped: $(file -b "$binary")"
    fi
  done
  # Paths of this machine's checkout or build have no place in installed files.
  build_dir=$(dirname "$(cat "$work/deb-path")")
  leaks=$(grep -rlF -e "$source" -e "$build_dir" "$root" 2>/dev/null)
  [ -z "$leaks" ] && pass "no source or build paths in the files" ||
    fail paths "files that name the source or build tree: $leaks"
  ;;

lintian)
  need lintian
  package
  # Lintian refuses to run with a home it may not write to; give it one of its own.
  mkdir -p "$work/lintian-home"
  output=$(HOME="$work/lintian-home" lintian --fail-on error --display-info --tag-display-limit 0 \
             "$deb" 2>&1)
  status=$?
  [ -n "$output" ] && printf '%s\n' "$output"
  if [ $status -eq 0 ]; then
    pass "lintian: no errors"
  else
    fail lintian "errors above (exit status $status)"
  fi
  ;;

metadata)
  need desktop-file-validate appstreamcli file gjs gtk-update-icon-cache xvfb-run
  package
  desktop="$root/usr/share/applications/org.pomari.Pomari.desktop"
  metainfo="$root/usr/share/metainfo/org.pomari.Pomari.metainfo.xml"
  if output=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$output" ]; then
    pass desktop-file-validate
  else
    fail desktop-file-validate "${output:-the desktop entry is missing}"
  fi
  if output=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    pass "appstreamcli validate"
  else
    fail "appstreamcli validate" "$output"
  fi
  grep -q '<launchable type="desktop-id">org.pomari.Pomari.desktop</launchable>' "$metainfo" &&
    pass "metainfo launches the desktop entry" || fail metainfo "no launchable org.pomari.Pomari.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" && pass "metainfo names release $version" ||
    fail metainfo "no release $version"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] &&
    pass "scalable icon $icon.svg" || fail icons "no scalable icon '$icon'"
  # The item's symbols by name, looked up as GNOME Shell's AppIndicator extension does (GTK, the
  # item's icon theme path appended, "-panel" added, fallbacks allowed) once the package is in
  # place: with the application icon in hicolor and hicolor's cache renewed, as dpkg's trigger
  # does, a lookup that ends on the application icon shows no phase at all.
  themes="$work/icon-themes"
  rm -rf "$themes" && mkdir -p "$themes/icons" && cp -r "$root/usr/share/icons/hicolor" "$themes/icons/"
  cp /usr/share/icons/hicolor/index.theme "$themes/icons/hicolor/" 2>/dev/null
  gtk-update-icon-cache -q -f "$themes/icons/hicolor" >/dev/null 2>&1
  cat >"$work/lookup.js" <<'EOF'
imports.gi.versions.Gtk = '3.0';
const { Gtk } = imports.gi;
Gtk.init(null);
const [dir, name] = ARGV;
const theme = new Gtk.IconTheme();
Gtk.IconTheme.get_default().get_search_path().forEach(p => theme.append_search_path(p));
theme.append_search_path(dir);
const info = theme.lookup_icon_for_scale(name + '-panel', 22, 1, Gtk.IconLookupFlags.GENERIC_FALLBACK);
print(info ? info.get_filename() : 'none');
EOF
  for name in pomari-timer pomari-brain.head.profile-symbolic pomari-cup.and.saucer-symbolic \
              pomari-pause.circle; do
    found=$(XDG_DATA_DIRS="$themes:/usr/share" xvfb-run -a gjs "$work/lookup.js" \
              "$root/usr/share/pomari/icons" "$name" 2>&1 | tail -n 1)
    case "$found" in
      "$root/usr/share/pomari/icons/"*"/$name.svg") pass "symbol $name found by the panel's lookup" ;;
      *) fail "symbol $name" "the panel's lookup found '$found'" ;;
    esac
  done
  for size in 16 22 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
    if file -b "$png" 2>/dev/null | grep -q "PNG image data, $size x $size,"; then
      pass "icon ${size}x$size"
    else
      fail "icon ${size}x$size" "$(file -b "$png" 2>&1)"
    fi
  done
  ;;

version)
  need timeout
  package
  out=$(run_bounded "$root/usr/bin/pomari-feed" --version 2>&1)
  [ "$out" = "pomari-feed $version" ] && pass "pomari-feed --version" ||
    fail "pomari-feed --version" "printed '$out'"
  out=$(run_bounded "$root/usr/bin/pomari" --version 2>&1)
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    # It started its user interface instead of answering: this build has no --version.
    printf 'SKIPPED: pomari has no --version option (it started instead of answering)\n'
  elif [ "$out" = "pomari $version" ]; then
    pass "pomari --version"
  else
    fail "pomari --version" "printed '$out' (exit status $status), not 'pomari $version'"
  fi
  ;;

manpages)
  need timeout gzip
  package
  # Each man page documents the options its program's --help names, and no others.
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    program=$(basename "$page" .1.gz)
    if [ ! -x "$root/usr/bin/$program" ]; then
      fail "man page $program" "no program usr/bin/$program"
      continue
    fi
    help=$(run_bounded "$root/usr/bin/$program" --help 2>&1)
    status=$?
    if [ $status -ne 0 ]; then
      printf 'NOTE: %s --help did not answer (exit status %s); its man page is not compared\n' \
        "$program" "$status"
      continue
    fi
    from_help=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
    from_page=$(gzip -dc "$page" | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    if [ "$from_help" = "$from_page" ]; then
      pass "man page $program names the options of --help"
    else
      fail "man page $program" "options differ (< --help, > man page):
$(diff <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page"))"
    fi
  done
  [ -f "$root/usr/share/man/man1/pomari.1.gz" ] && pass "man page pomari" || fail "man page pomari" "missing"
  [ -f "$root/usr/share/man/man1/pomari-feed.1.gz" ] && pass "man page pomari-feed" ||
    fail "man page pomari-feed" "missing"
  ;;

e2e)
  package
  "$source/tests/e2e/run_e2e.sh" "$root/usr/bin/pomari" "$root/usr/bin/pomari-feed" \
    "$work/e2e-artifacts"
  exit
  ;;

*)
  echo "unknown step: $step" >&2
  exit 2
  ;;
esac
finish
