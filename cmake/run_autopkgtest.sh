#!/bin/sh
# run_autopkgtest.sh CHANGES OUT_DIR
#
# Runs the autopkgtest of the packages of CHANGES (debian/tests/control) on this machine, with
# autopkgtest's null server, which installs the binary package here, under the umask apt needs
# (022) whatever the caller's; OUT_DIR receives its report. Runs only as root and when the
# package is not installed already, else exits 77 (skipped) saying why. Whatever the outcome,
# the package is purged again, and the run fails if the machine's packages are not then exactly
# those it had before. One run at a time on a machine: a second waits for the first.
set -eu
changes=$1 out=$2
package=$(sed -n 's/^Source: //p' "$changes")
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: autopkgtest's null server installs $package on this machine, which takes root"
  exit 77
fi
# /run/lock where the system has one, as a booted one does; /tmp in a bare chroot.
locks=/run/lock
[ -d "$locks" ] || locks=/tmp
exec 9>"$locks/$package-autopkgtest"
flock 9
installed() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n'
}
if installed | grep -q "^ii  $package "; then
  echo "skipped: $package is installed on this machine; autopkgtest would replace it"
  exit 77
fi
before=$(installed)
rm -rf "$out"
# apt, which the null server runs to install the package, makes its lists and its downloads
# under this umask and then cannot read them as its own user (_apt) under a stricter one.
umask 022
status=0
autopkgtest --output-dir "$out" "$changes" -- null || status=$?
dpkg --purge "$package" >/dev/null 2>&1 || true
after=$(installed)
if [ "$before" != "$after" ]; then
  echo "autopkgtest left the machine's packages changed:" >&2
  printf '%s\n' "$before" >"$out.before"
  printf '%s\n' "$after" | diff "$out.before" - >&2 || true
  status=1
fi
exit "$status"
