# Counted checks for the shell suites: `check NAME COMMAND...` runs the command, prints
# "ok   NAME" or "FAIL NAME", and counts it in passed and failed for the closing line. A suite
# that defines `on_failed_check` has it called after each FAIL line, to show more.
passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        if declare -F on_failed_check >/dev/null; then
            on_failed_check
        fi
    fi
}
