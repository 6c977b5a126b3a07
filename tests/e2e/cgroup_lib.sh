# shellcheck shell=bash disable=SC2034  # sets variables for the tests that source it
# Control groups of a test's own, sourced by the tests that run the program in one: a child of
# the group the test runs in, made in cgroup v2 where that hierarchy has the controller, else in
# its v1 hierarchy; removed again by cgroup_remove.

cgroup_dir=

# cgroup_make CONTROLLER: makes the group and sets cgroup_dir and cgroup_version (1 or 2);
# returns 1 when no group with CONTROLLER can be made here.
cgroup_make() {
    local controller=$1 mount type options path parent
    # v2: the unified hierarchy, where the parent hands the controller down to its children.
    while read -r _ mount type _; do
        [ "$type" = cgroup2 ] || continue
        path=$(sed -n 's/^0:://p' /proc/self/cgroup)
        parent=$mount${path%/}
        if grep -qw "$controller" "$parent/cgroup.controllers" 2>/dev/null &&
            { grep -qw "$controller" "$parent/cgroup.subtree_control" 2>/dev/null ||
                echo "+$controller" >"$parent/cgroup.subtree_control" 2>/dev/null; } &&
            mkdir "$parent/portcheck-test-$$" 2>/dev/null; then
            cgroup_dir=$parent/portcheck-test-$$ cgroup_version=2
            return 0
        fi
    done </proc/self/mounts
    # v1: the hierarchy that has the controller among its options.
    while read -r _ mount type options _; do
        if [ "$type" != cgroup ] || [[ ,$options, != *,"$controller",* ]]; then continue; fi
        path=$(awk -F: -v c="$controller" '{ n = split($2, a, ","); for (i = 1; i <= n; i++) if (a[i] == c) print $3 }' /proc/self/cgroup)
        [ -n "$path" ] || continue
        parent=$mount${path%/}
        if mkdir "$parent/portcheck-test-$$" 2>/dev/null; then
            cgroup_dir=$parent/portcheck-test-$$ cgroup_version=1
            return 0
        fi
    done </proc/self/mounts
    return 1
}

# cgroup_wrapper FILE PROGRAM: writes a script FILE that moves itself into the group and then
# runs PROGRAM with its arguments.
cgroup_wrapper() {
    printf '#!/bin/sh\necho $$ >"%s/cgroup.procs" || exit 125\nexec "%s" "$@"\n' \
        "$cgroup_dir" "$2" >"$1"
    chmod +x "$1"
}

# cgroup_remove: removes the group once nothing runs in it.
cgroup_remove() {
    [ -n "$cgroup_dir" ] || return 0
    local parent
    parent=$(dirname "$cgroup_dir")
    local pid
    while read -r pid; do echo "$pid" >"$parent/cgroup.procs" 2>/dev/null; done <"$cgroup_dir/cgroup.procs"
    rmdir "$cgroup_dir" 2>/dev/null || true
    cgroup_dir=
}
