#pragma once
// A protected secret text (a proxy password) as the allocator's proxy
// settings hold it: callers copy it out when they need it and never print it.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talk_base {

class CryptStringImpl {
public:
    virtual ~CryptStringImpl() = default;
    virtual size_t GetLength() const = 0;
    // Copies the text's bytes to `dest`, then a zero byte when `nullTerminate`.
    virtual void CopyTo(char* dest, bool nullTerminate) const = 0;
    virtual std::string UrlEncode() const = 0;
    virtual std::unique_ptr<CryptStringImpl> Copy() const = 0;
    // `dest` ends up holding exactly the text's bytes.
    virtual void CopyRawTo(std::vector<unsigned char>* dest) const = 0;
};

}  // namespace talk_base

// The proxy password of a call's transport, held as plain text in memory.
class MyCryptString final : public talk_base::CryptStringImpl {
public:
    explicit MyCryptString(std::string text) : _text(std::move(text)) {}

    size_t GetLength() const override { return _text.size(); }
    void CopyTo(char* dest, bool nullTerminate) const override;
    // Never encodes the secret into a text that might be shown or logged.
    std::string UrlEncode() const override { return {}; }
    std::unique_ptr<talk_base::CryptStringImpl> Copy() const override;
    void CopyRawTo(std::vector<unsigned char>* dest) const override;

private:
    std::string _text;
};
