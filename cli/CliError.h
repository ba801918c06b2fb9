#pragma once
// The command line's failures: what the user reads, and the exit status.

#include <stdexcept>
#include <string>

namespace cli {

// A failure for the user: one line, and the exit status (1 a failed run or
// bad input, 2 bad usage).
class CliError : public std::runtime_error {
public:
    explicit CliError(const std::string& line, int status = 1) : std::runtime_error(line), m_status(status) {}
    [[nodiscard]] int Status() const { return m_status; }

private:
    int m_status;
};

}  // namespace cli
