// The one kind of failure a command reports: a sentence for the user and the
// exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace kaplrec {

// Exit statuses shared by every command.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = 1;      // damage found (verify), or the command failed
inline constexpr int STATUS_UNREADABLE = 2;  // an input is missing, unreadable or no recording

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message, int status = STATUS_FAILED)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

}  // namespace kaplrec
