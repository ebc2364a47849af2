#pragma once
// Files of a call that may hold what was said or who was called (logs, RTP
// dumps): created or emptied with access for the user alone.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace talk_base {

// Opened for writing from the start, mode 0600 (also when the file existed
// with wider rights); null when it cannot be opened.
std::FILE* OpenPrivateFile(const std::string& path);

// The same file as an unbuffered output stream; null when it cannot be opened.
std::unique_ptr<std::ostream> OpenPrivateStream(const std::string& path);

}  // namespace talk_base
