#!/bin/sh
# check_machine_tests.sh [--summary | BUILD_DIR]
#
# Succeeds where this process may set the kernel's protections of shared folders
# (fs.protected_*), as the tests labelled machine do; else prints in one line why not and what
# to do, and fails. The kernel decides, through access(2), without a write: an ordinary user
# may not, and neither may root where /proc/sys is read-only, as in many containers.
#
# Where they can run, it removes BUILD_DIR's Testing/Temporary/LastTestsFailed.log, which a
# run that could not set them left (ctest rewrites it only when a test fails, and reads it for
# --rerun-failed before the tests start). With --summary, as ctest's last step in the machine
# build, it prints the same line after ctest's summary, where a user looks, and succeeds.
reason=""
for setting in /proc/sys/fs/protected_symlinks /proc/sys/fs/protected_regular \
               /proc/sys/fs/protected_fifos; do
  [ -w "$setting" ] && continue
  if [ "$(id -u)" -ne 0 ]; then
    reason="the machine tests set $setting for the whole machine, which takes root: run them as root (sudo ctest --preset machine after the machine workflow's build)"
  else
    reason="the machine tests cannot set $setting on this machine (read-only here, as in many containers): none of them can run"
  fi
  break
done
if [ "$1" = "--summary" ]; then
  [ -n "$reason" ] && printf '\nNo machine test ran: %s\n' "$reason"
  exit 0
fi
if [ -n "$reason" ]; then
  echo "$reason"
  exit 1
fi
[ -n "$1" ] && rm -f "$1/Testing/Temporary/LastTestsFailed.log"
exit 0
