# The rows of a DOS check script, sourced by it: a row passes when all of
# its checks do; the script ends with "N passed, M failed".
#
#   begin_row NAME    fail TEXT...    end_row    rows_end (the verdict line and status)
passed=0
failed=0
row_failed=no
row_name=
begin_row() {
    row_name=$1
    row_failed=no
}
fail() {
    echo "FAILED $row_name: $*"
    row_failed=yes
}
end_row() {
    if [ "$row_failed" = no ]; then
        passed=$((passed + 1))
        echo "ok $row_name"
    else
        failed=$((failed + 1))
    fi
}
rows_end() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
