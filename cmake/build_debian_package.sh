#!/bin/bash
# build_debian_package.sh SOURCE_DIR OUT_DIR
#
# Builds the Debian source and binary packages of SOURCE_DIR's working tree with
# dpkg-buildpackage, as a maintainer does, in a copy of it under OUT_DIR, where they land: the
# .dsc and the source tarball, the .deb and its -dbgsym, the .buildinfo and the .changes. The
# copy holds the files that git tracks or would track, with the modes a umask of 022 gives, so
# that neither a file git ignores nor the umask shows in the source package. All that
# dpkg-buildpackage prints goes to OUT_DIR/<package>_<version>_<architecture>.build; a failure,
# or a warning of dpkg's tools, debhelper or the compiler, prints where it failed and fails.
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
  tail -n 40 "$log" >&2
  echo "dpkg-buildpackage failed; all it printed is in $log" >&2
  exit 1
fi
if grep -E '(^|: )warning: ' "$log" >&2; then
  echo "dpkg-buildpackage warned; all it printed is in $log" >&2
  exit 1
fi
echo "built $package $version in $out_dir (log: $log)"
