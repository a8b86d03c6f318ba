#!/bin/bash
# build_debian_package.sh SOURCE_DIR OUT_DIR
#
# Builds the Debian source and binary packages of SOURCE_DIR's working tree with
# dpkg-buildpackage, as a maintainer does, in a copy of it under OUT_DIR, where they land: the
# .dsc and the source tarball, the .deb and its -dbgsym, the .buildinfo and the .changes. The
# copy holds the files that git tracks or would track, with the modes a umask of 022 gives, so
# that neither a file git ignores nor the umask shows in the source package. All that
# dpkg-buildpackage prints goes to OUT_DIR/<package>_<version>_<architecture>.build; a failure,
# or a warning of dpkg's tools, debhelper or the compiler, fails, naming that file. A failure of
# the package's tests prints what each failing test printed; any other, the end of the log.
set -euo pipefail
source_dir=$1 out_dir=$2
changelog=$source_dir/debian/changelog
package=$(dpkg-parsechangelog -l "$changelog" -S Source)
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
copy=$out_dir/$package-$version
log=$out_dir/${package}_${version}_$(dpkg --print-architecture).build

rm -rf "$copy"
mkdir -p "$copy"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [[ -e $source_dir/$file || -L $source_dir/$file ]]; then printf '%s\0' "$file"; fi
  done |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
chmod -R go=u,go-w "$copy"

cd "$copy"
if ! dpkg-buildpackage -us -uc -Jauto >"$log" 2>&1; then
  # Where tests failed, what each printed (ctest shows a failing test's output after its result
  # line, up to the next test's) and ctest's list of them; else the end of the log.
  failed=$(awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = $0 !~ /(Passed|\*\*\*Skipped) +[0-9.]+ sec$/ }
    /^ *Start +[0-9]+: / { show = 0 }
    /^The following tests (FAILED|did not run):$/ { show = 1 }
    /^Errors while running CTest$/ { show = 0 }
    show' "$log")
  if [[ -n $failed ]]; then
    printf '%s\n' "$failed" >&2
    echo "the package's tests failed (DEB_BUILD_OPTIONS=nocheck builds it without them)" >&2
  else
    tail -n 40 "$log" >&2
  fi
  echo "dpkg-buildpackage failed; all it printed is in $log" >&2
  exit 1
fi
if grep -E '(^|: )warning: ' "$log" >&2; then
  echo "dpkg-buildpackage warned; all it printed is in $log" >&2
  exit 1
fi
echo "built $package $version in $out_dir (log: $log)"
