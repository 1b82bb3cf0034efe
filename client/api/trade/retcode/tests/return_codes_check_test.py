#!/usr/bin/env python3
"""scripts/return-codes --check on a scratch copy of its inputs with one probe
source added: a local constant that holds a return code fails it, naming the
file, the line and the name to use; a constant whose value only happens to be a
code passes.

  return_codes_check_test.py <source folder>
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

# (case, probe path, probe text, the line the check must print, or None for a pass)
CASES = [
    ("a name that says err", "client/api/x/probe.cpp", "constexpr int k_err_x = 30;\n",
     "client/api/x/probe.cpp:1: k_err_x holds the return code 30: use its name TS_RET_RELOGGIN"),
    ("a name that says ret, in camel case", "client/common/probe.h",
     "#pragma once\nstatic const std::uint16_t kRetBusy{14};\n",
     "client/common/probe.h:2: kRetBusy holds the return code 14: use its name TS_RET_EP_FAILED"),
    ("an enumerator compared with an error field", "client/api/x/probe.cpp",
     "enum limits { k_cap = 7, k_sessions = 115 };\nbool full(const pkg& p) { return p.error_id_ == k_sessions; }\n",
     "client/api/x/probe.cpp:1: k_sessions holds the return code 115: use its name TS_RET_TOO_MANY_SESSION"),
    ("a define assigned to an error field", "client/api/x/probe.cpp",
     "#define BUSY 30\nvoid put(rec* e) { e->ErrorID = BUSY; }\n",
     "client/api/x/probe.cpp:1: BUSY holds the return code 30"),
    ("a constant compared from the left", "client/api/x/probe.cpp",
     "namespace {\nconstexpr int k_refused = 95;\n}\nbool refused(int err) { return k_refused != err; }\n",
     "client/api/x/probe.cpp:2: k_refused holds the return code 95"),
    ("a length whose value is a code", "client/api/x/probe.h",
     "static constexpr std::size_t k_variety_code_len = 8;\n", None),
    ("a private step's status, returned", "client/common/probe.cpp",
     "constexpr std::uint32_t k_close_failed = 11;\nstd::uint32_t close() { return k_close_failed; }\n", None),
    ("a constant in a ternary assigned to ret", "client/api/x/probe.cpp",
     "constexpr bool k_trade = 1;\nvoid f(int& ret) { ret = k_trade ? 6 : 0; }\n", None),
    ("a name that says err, a value outside the table", "client/api/x/probe.cpp",
     "constexpr int k_err_x = 99999;\n", None),
    ("in a comment and in a string", "client/api/x/probe.cpp",
     "// constexpr int k_err_x = 30;\nconst char* s = \"constexpr int k_err_x = 30;\";\n", None),
    ("in a tests folder", "client/api/x/tests/probe.cpp", "constexpr int k_err_x = 30;\n", None),
]

# What the script reads.
INPUTS = [
    "scripts/return-codes",
    "client/api/trade/retcode/ts_ret_code_table.cpp",
    "client/api/trade/retcode/names/ts_ret_codes.h",
    "docs/return-codes.md",
]


def main(source):
    failed = []
    with tempfile.TemporaryDirectory(prefix="return_codes_check.") as scratch:
        root = pathlib.Path(scratch)
        for name in INPUTS:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, root / name)
        (root / "client/common").mkdir(parents=True, exist_ok=True)
        for case, path, text, line in [("no probe", None, None, None)] + CASES:
            probe = root / path if path else None
            if probe:
                probe.parent.mkdir(parents=True, exist_ok=True)
                probe.write_text(text)
            run = subprocess.run([sys.executable, str(root / INPUTS[0]), "--check"], capture_output=True,
                                 text=True, timeout=60)
            if probe:
                probe.unlink()
            if line is None and run.returncode != 0:
                failed.append(f"{case}: failed the check:\n{run.stderr}")
            elif line is not None and (run.returncode == 0 or line not in run.stderr):
                failed.append(f"{case}: expected a failure with '{line}', got {run.returncode}:\n{run.stderr}")
    for f in failed:
        print(f, file=sys.stderr)
    print(f"return_codes_check: {len(CASES) + 1 - len(failed)} of {len(CASES) + 1} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
