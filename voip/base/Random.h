#pragma once
#include <cstddef>
#include <string>

namespace talk_base {

// `length` characters drawn from the system's secure random source over
// "A"-"Z", "a"-"z", "0"-"9", "+" and "/".
std::string CreateRandomString(size_t length);

// `count` bytes from the system's secure random source.
void CreateRandomBytes(void* out, size_t count);

}  // namespace talk_base
