#pragma once
#include <cstddef>
#include <string>

namespace talk_base {

// `length` characters drawn from the system's secure random source over
// "A"-"Z", "a"-"z", "0"-"9", "+" and "/".
std::string CreateRandomString(size_t length);

}  // namespace talk_base
