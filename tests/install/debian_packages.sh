#!/usr/bin/env bash
# Makes the build tree's Debian packages with cpack and checks them as a
# distribution would: lintian finds no error; dpkg -i installs them; the
# probe finds the library, pkg-config drops the system directories, a
# consumer builds against the installed CMake package and runs; dpkg -r
# removes every file they installed. Needs root (exit 77, a skip, without).
#   debian_packages.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE
set -euo pipefail
build=$1 work=$2 consumer=$3
packages=(libquvane0 libquvane-dev quvane-probe)

[ "$(id -u)" -eq 0 ] || { echo "debian_packages: not root, so dpkg -i cannot run: skipped"; exit 77; }
# One run at a time on the machine (several build trees may test at once).
exec 9>/run/lock/quvane-debian-packages.lock
flock 9
command -v lintian >/dev/null || { echo "debian_packages: lintian is not installed (Debian: lintian)" >&2; exit 1; }
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
    echo "debian_packages: $package is already on this system; dpkg --purge it first" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls "$work/${package}_"*.deb)")
done

echo "---- lintian"
lintian_code=0
lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || lintian_code=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_code" -eq 0 ] || { echo "lintian found errors (exit code $lintian_code)" >&2; exit 1; }

echo "---- dpkg -i"
trap 'dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
dpkg -i "${debs[@]}" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; exit 1; }
# What the packages put on the system, directories aside.
for package in "${packages[@]}"; do
  dpkg -L "$package" | while read -r path; do [ -d "$path" ] || echo "$path"; done
done >"$work/files"

probe=$(quvane-probe info | head -1)
[[ $probe =~ ^library:\ +/usr/bin/\.\./lib[^\ ]*/libquvane\.so\.[0-9]+$ ]] ||
  { echo "quvane-probe info did not load the package's library: $probe" >&2; exit 1; }
flags=$(pkg-config --cflags --libs quvane)
[[ $flags =~ ^-lquvane\ *$ ]] || { echo "pkg-config --cflags --libs quvane gives '$flags', not -lquvane" >&2; exit 1; }
cmake -S "$consumer" -B "$work/consumer" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; exit 1; }
"$work/consumer/consumer_cpp"
"$work/consumer/consumer_c"

echo "---- dpkg -r"
dpkg -r "${packages[@]}" >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; exit 1; }
left=$(while read -r path; do [ ! -e "$path" ] && [ ! -L "$path" ] || echo "$path"; done <"$work/files")
[ -z "$left" ] || { echo "dpkg -r left: $left" >&2; exit 1; }
dpkg --purge "${packages[@]}" >/dev/null
echo "installed $(wc -l <"$work/files") files, all removed"
