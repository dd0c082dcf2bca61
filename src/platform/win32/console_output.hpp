#pragma once

#include <windows.h>

#include <mutex>
#include <streambuf>
#include <string>

namespace brenmoor::platform {

// A stream buffer that shows UTF-8 text on a console through WriteConsoleW. Each write goes
// out at once under a lock, so one write of a line is one line also when threads share the
// stream; a character split between two writes waits for its rest.
class ConsoleOutput final : public std::streambuf {
  public:
    explicit ConsoleOutput(HANDLE console) : console_(console) {}

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type c) override;

  private:
    void write_complete();

    HANDLE console_;
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace brenmoor::platform
