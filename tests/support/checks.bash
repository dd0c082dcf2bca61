# Counted checks for the shell suites: `check NAME COMMAND...` runs the command, prints
# "ok   NAME" or "FAIL NAME", and counts it in passed and failed for the closing line.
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
    fi
}
