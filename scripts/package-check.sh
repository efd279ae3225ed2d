#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as a user would
# meet it: its control data and file list, lintian, its dependencies against
# the archive, and the installed programs, manual pages, launcher, metainfo
# and icons, unpacked into a scratch root. Exits non-zero on the first fault.
# Every program with a manual page packaging/man/<program>.1.in is checked.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package check: $*" >&2
    exit 1
}

deb=$(scripts/package.sh | tail -1)
echo "== $deb"
# The same source gives the same bytes: packed again with every file of the
# build given a new time (as a build at another hour gives them), the package
# must not change.
first=$(sha256sum "$deb")
find build-package -type f -newer packaging/changelog.in -exec touch {} +
second=$(scripts/package.sh | tail -1 | xargs sha256sum)
[ "$first" = "$second" ] || fail "two packings of one source differ: $first, $second"
echo "reproducible: $first"
dpkg-deb --info "$deb"
# The project's version, which --version must show too.
version=$(dpkg-deb --field "$deb" Version)
[ "$(basename "$deb")" = "kt52m-tool_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package name $(basename "$deb")"
# Dependencies both found (libraries) and declared.
depends=$(dpkg-deb --field "$deb" Depends)
# qt6-qpa-plugins: Qt's platform plugins, which only a Recommends would bring otherwise.
for wanted in 'libqt6widgets6 (' 'libqt6charts6 (' 'qt6-qpa-plugins' 'fonts-arphic-uming | fonts-wqy-zenhei' 'qt6-translations-l10n'; do
    [[ "$depends" == *"$wanted"* ]] || fail "Depends lacks '$wanted': $depends"
done

# Contents: exactly the expected files, all named after the one launcher.
launchers=$(dpkg-deb --contents "$deb" | grep -oE 'usr/share/applications/[^/ ]+\.desktop$' || true)
[ "$(wc -w <<<"$launchers")" -eq 1 ] || fail "not one launcher: $launchers"
app_id=$(basename "$launchers" .desktop)
programs=()
for page in packaging/man/*.1.in; do
    programs+=("$(basename "$page" .1.in)")
done
expected=(
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    usr/share/doc/kt52m-tool/changelog.gz
    usr/share/doc/kt52m-tool/copyright
)
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for program in "${programs[@]}"; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
dpkg-deb --contents "$deb"
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "file list differs from the expected one:
$(diff <(echo "$wanted") <(echo "$actual") || true)"

echo "== lintian"
lintian --fail-on error,warning "$deb"

echo "== dependencies against the archive"
# Resolves the Depends line against the package lists without installing anything.
apt-get install --simulate --no-install-recommends "$deb" >/dev/null ||
    fail "the dependencies cannot be installed here"

echo "== installed files"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
bin="$root/usr/bin"

# No desktop: help and version answer, the window refuses with a hint for a user.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
[ "$("${nodisplay[@]}" "$bin/kt52m-tool" --version)" = "kt52m-tool $version" ] || fail "kt52m-tool --version"
"${nodisplay[@]}" "$bin/kt52m-tool" --help | grep -q -- '--version' || fail "kt52m-tool --help"
status=0
message=$("${nodisplay[@]}" "$bin/kt52m-tool" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] && [[ "$message" == *desktop* ]] && [[ "$message" != *xvfb* ]] ||
    fail "kt52m-tool without a display: status $status, '$message'"
# A mistake on the command line is one before the missing display, as the manual page says.
status=0
"${nodisplay[@]}" "$bin/kt52m-tool" --bogus 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "kt52m-tool --bogus without a display: status $status, not 2"

# The change log is dated in its source, not by the build.
changelog=$(zcat "$root/usr/share/doc/kt52m-tool/changelog.gz")
dated=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' packaging/changelog.in)
[ -n "$dated" ] && [[ "$changelog" == *"  $dated"* ]] || fail "the change log is not dated '$dated' as its source"
# kt52m-cli is named where a user looks for the package's programs.
[[ "$changelog" == *kt52m-cli* ]] || fail "the change log does not name kt52m-cli"
grep -q '<binary>kt52m-cli</binary>' "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo does not provide kt52m-cli"
[[ "$(zcat "$root/usr/share/man/man1/kt52m-tool.1.gz" | sed -n '/^\.SH SEE ALSO/,$p')" == *kt52m-cli* ]] ||
    fail "kt52m-tool(1) does not name kt52m-cli under SEE ALSO"
# The files the window writes are where a user looks for them.
[[ "$(zcat "$root/usr/share/man/man1/kt52m-tool.1.gz" | sed -n '/^\.SH FILES/,/^\.SH /p')" == *calibration.csv* ]] ||
    fail "kt52m-tool(1) does not name calibration.csv under FILES"

for program in "${programs[@]}"; do
    help=$("$bin/$program" --help) || fail "$program --help failed"
    page="$root/usr/share/man/man1/$program.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1: $warnings"
    # Every option, command and exit status that --help lists heads an item of
    # its own in the manual page: without its paragraph macro an item runs on
    # into the one before.
    heads=$(zcat "$page" | sed 's/\\-/-/g' | awk 'tp { print } { tp = ($0 == ".TP") }')
    for option in $(grep -E '^ +-' <<<"$help" | grep -oE -- '--[a-z0-9][a-z0-9-]*'); do
        grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$heads" || fail "$program.1: no item for $option"
    done
    for command in $(grep -E '^  [a-z]' <<<"$help" | awk '{ print $1 }'); do
        grep -qE "^\.B[IR]? \"?$command([ \"]|\$)" <<<"$heads" || fail "$program.1: no item for the command $command"
    done
    for status in $(sed -n 's/^Exit status: //p' <<<"$help" | grep -oE '(^|, )[0-9]+' | tr -d ', '); do
        grep -qx "\.B $status" <<<"$heads" || fail "$program.1: no item for exit status $status"
    done
done

desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
grep -qx "Exec=kt52m-tool" "$root/usr/share/applications/$app_id.desktop" || fail "launcher Exec"
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "launcher Icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

for size in "${icon_sizes[@]}"; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "the SVG icon is no SVG"

echo "package check: $(basename "$deb") passed in ${SECONDS} s"
