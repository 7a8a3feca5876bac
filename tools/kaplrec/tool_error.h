// The one kind of failure a command reports: a sentence for the user and the
// exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace kaplrec {

// Exit statuses shared by every command.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = 1;      // damage found (verify), or the command failed
inline constexpr int kStatusUnreadable = 2;  // an input is missing, unreadable or no recording

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message, int status = kStatusFailed)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

}  // namespace kaplrec
