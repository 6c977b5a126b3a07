#!/bin/bash
# The shipped executable: two clean builds of one checkout, in folders of different names, give
# the same bytes; it carries no link time stamp, no folder of the build, no symbol table and no
# debug sections.
. "$SOURCE_DIR/tests/e2e/lib.sh"
. "$SOURCE_DIR/tests/windows/release_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two copies of the sources a release build needs, under unlike names and depths.
first=$work/first-tree-qx/portcheck
second=$work/second-checkout-zv/of-the-tool/src
for tree in "$first" "$second"; do
    mkdir -p "$tree"
    cp -r "$SOURCE_DIR/CMakeLists.txt" "$SOURCE_DIR/cmake" "$SOURCE_DIR/src" "$SOURCE_DIR/windows" \
        "$tree/"
done
release_build "$first" "$work/first-tree-qx/build" || finish
release_build "$second" "$work/second-checkout-zv/out" || finish
exe=$(release_exe "$work/first-tree-qx/build")
other=$(release_exe "$work/second-checkout-zv/out")

cmp -s "$exe" "$other" || fail "the two builds differ: $(cmp "$exe" "$other" | head -n 1)"

for folder in "$work" first-tree-qx second-checkout-zv of-the-tool "$SOURCE_DIR"; do
    if grep -qaF -- "$folder" "$exe"; then fail "the executable names the folder $folder"; fi
done

# The COFF file header follows the "PE\0\0" signature at the offset kept at 0x3c.
header=$(($(pe_u32 "$exe" 60) + 4))
[ "$(pe_u32 "$exe" $((header + 4)))" = 0 ] || fail "the executable carries a link time stamp"
[ "$(pe_u32 "$exe" $((header + 8)))" = 0 ] || fail "the executable points at a symbol table"
[ "$(pe_u32 "$exe" $((header + 12)))" = 0 ] || fail "the executable counts symbols"
sections=$("$OBJDUMP" -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
[ -n "$sections" ] || fail "objdump found no sections in $exe"
if grep -q '^\.debug' <<<"$sections"; then
    fail "debug sections: $(grep '^\.debug' <<<"$sections" | tr '\n' ' ')"
fi

finish
