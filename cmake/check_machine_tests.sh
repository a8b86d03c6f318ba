#!/bin/sh
# check_machine_tests.sh
#
# Succeeds where this process may set the kernel's protections of shared folders
# (fs.protected_*), as the tests labelled machine do; else prints in one line why not and what
# to do, and fails. The kernel decides, through access(2), without a write: an ordinary user
# may not, and neither may root where /proc/sys is read-only, as in many containers.
for setting in /proc/sys/fs/protected_symlinks /proc/sys/fs/protected_regular \
               /proc/sys/fs/protected_fifos; do
  [ -w "$setting" ] && continue
  if [ "$(id -u)" -ne 0 ]; then
    echo "the machine tests set $setting for the whole machine, which takes root: run them as root (sudo ctest --preset machine after the machine workflow's build)"
  else
    echo "the machine tests cannot set $setting on this machine (read-only here, as in many containers): none of them can run"
  fi
  exit 1
done
