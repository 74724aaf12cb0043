# The checks the shell tests share (sourced by tests/tst_*.sh). `check WHAT COMMAND...` runs the
# command and prints "PASS   WHAT" or "FAIL!  WHAT" (the helpers below say what they found on a
# failure); `finish` prints the counts and ends the test, failed when a check failed.
passed=0 failed=0
check() {
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "PASS   $what"
    else
        failed=$((failed + 1))
        echo "FAIL!  $what"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
same_text() { [ "$1" = "$2" ] || { echo "       got '$1', expected '$2'"; return 1; }; }
has_text() { grep -qF -- "$2" <<<"$1" || { echo "       '$2' not in: $1"; return 1; }; }
has_word() { grep -qw -- "$2" <<<"$1" || { echo "       '$2' not in: $1"; return 1; }; }
lacks_word() { ! grep -qw -- "$2" <<<"$1" || { echo "       '$2' in: $1"; return 1; }; }
