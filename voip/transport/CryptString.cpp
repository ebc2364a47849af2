/*
 * Copies the secret out as characters, as bytes or as a new object that the caller owns; a null
 * destination is ignored.
 */
#include "voip/transport/CryptString.h"

#include <cstring>

void MyCryptString::CopyTo(char* dest, bool nullTerminate) const
{
    if (!dest)
        return;
    // `dest` needs room for GetLength() bytes, and one more with `nullTerminate`.
    std::memcpy(dest, _text.data(), _text.size());
    if (nullTerminate)
        dest[_text.size()] = '\0';
}

std::unique_ptr<talk_base::CryptStringImpl> MyCryptString::Copy() const
{
    return std::make_unique<MyCryptString>(_text);
}

void MyCryptString::CopyRawTo(std::vector<unsigned char>* dest) const
{
    if (dest)
        dest->assign(_text.begin(), _text.end());
}
