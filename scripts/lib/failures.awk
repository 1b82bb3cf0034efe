# Reads CTest's Testing/Temporary/LastTest.log (or several, one after another)
# and prints each test that failed in some attempt, in the order they first
# ran: a line of its own, then the last lines of its first failed attempt
# (GoogleTest's lines about passed cases left out), each as "    | ...". CTest writes every attempt of a repeated test there,
# whole, when it ends, so parallel runs do not interleave.
#
#   awk -v mode=retried -f failures.awk LastTest.log   tests that failed, then passed on a retry
#   awk -v mode=runs -f failures.awk run1.log run2.log  every test that failed, with its runs
#
# -v lines=<n> sets how many lines of the failure are shown (default 20).

BEGIN {
    if (lines == "") lines = 20
}

# "3/17 Test: name" opens an attempt (the line before it is "3/17 Testing: name").
/^[0-9]+\/[0-9]+ Test: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
    n = 0
    in_output = 0
    next
}

name != "" && !in_output && $0 == "Output:" {
    in_output = 1
    getline # the rule of dashes
    next
}

in_output {
    end = index($0, "<end of output>")
    if (end > 0) {
        in_output = 0
        $0 = substr($0, 1, end - 1)
        if ($0 == "") next
    }
    # A case that passed leaves no line.
    if ($0 ~ /^\[       OK \] / && n > 0) {
        run = $0
        sub(/^\[       OK \] /, "[ RUN      ] ", run)
        sub(/ \([0-9]+ ms\)$/, "", run)
        if (tail[(n - 1) % lines] == run) n--
    }
    if (!noise()) tail[n++ % lines] = $0
    next
}

# GoogleTest's lines that name no failure: passed cases, the closing summary
# (which repeats the failed cases' names) and blank lines. A case that starts
# and never ends stays: that is where a program hung.
function noise() {
    return $0 ~ /^[ \t]*$/ || $0 ~ /^\[       OK \] / || $0 ~ /^\[----------\] / || $0 ~ /^\[==========\] / ||
        $0 ~ /^\[  PASSED  \] / || $0 ~ /^\[  FAILED  \] [^ ]+$/ || $0 ~ /^\[  FAILED  \] [0-9]+ tests?, listed below:$/ ||
        $0 ~ /^ *[0-9]+ FAILED TESTS?$/
}

name != "" && ($0 == "Test Passed." || $0 == "Test Failed.") {
    if (!(name in attempts)) order[count++] = name
    attempts[name]++
    last[name] = $0
    if ($0 == "Test Failed.") {
        failed_in[name] = failed_in[name] " " attempts[name]
        if (!(name in first)) {
            text = ""
            for (i = (n > lines ? n - lines : 0); i < n; i++) text = text "    | " tail[i % lines] "\n"
            first[name] = text
        }
    }
    name = ""
    next
}

END {
    for (k = 0; k < count; k++) {
        t = order[k]
        if (!(t in first)) continue
        if (mode == "retried") {
            if (last[t] != "Test Passed.") continue
            printf "%s failed, then passed on its retry; its first failure ended:\n", t
        } else {
            r = substr(failed_in[t], 2)
            fails = gsub(/ /, ", ", r) + 1
            printf "%-56s failed %d of %d (run%s %s)\n", t, fails, attempts[t], (fails > 1 ? "s" : ""), r
        }
        printf "%s", first[t]
    }
}
