#pragma once
// Runs one configuration reader against a fixture file and collects what it
// printed, what it wrote to the fault stream and the fault it reported.

#include <cstdio>
#include <functional>
#include <string>

#include "Common_Test.h"
#include "config_json.h"
#include "probe_test_util.h"

namespace probe_test {

struct read_outcome {
    std::string console;
    std::string faults;
    probe_common::read_fault fault = probe_common::read_fault::none;
};

// Reads with the given fixture (none when text is null) and the output switch as given.
inline read_outcome read_with(const scratch& s, const char* text, bool output, const std::function<void()>& reader,
                              mode_t mode = 0644) {
    if (text != nullptr) {
        s.write_config(text, mode);
    } else {
        s.remove_config();
    }
    IS_LOG_OUTPUT.store(output);
    std::FILE* faults = std::tmpfile();
    probe_common::set_fault_stream(faults);
    read_outcome o;
    {
        fd_capture out(1);
        reader();
        o.console = out.text();
    }
    o.fault = probe_common::last_read_fault();
    probe_common::set_fault_stream(nullptr);
    std::rewind(faults);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, faults)) > 0) {
        o.faults.append(buf, n);
    }
    std::fclose(faults);
    IS_LOG_OUTPUT.store(false);
    return o;
}

inline std::string dollars() { return std::string(66, '$') + "\n"; }

} // namespace probe_test
