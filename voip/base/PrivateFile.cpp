/*
 * Opens files that only the user can read or write, either as a C file handle or as an output
 * stream that owns the handle. The stream passes its bytes to the handle without buffering and
 * closes it when destroyed.
 */
#include "voip/base/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <streambuf>

namespace talk_base {

namespace {

// Writes straight through to the file: a log line is on disk when the call dies.
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : _file(file) { std::setvbuf(_file, nullptr, _IONBF, 0); }
    ~FileBuffer() override { std::fclose(_file); }

protected:
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character to write; not_eof reports success, since returning
        // eof would mean failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return std::fputc(c, _file) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        return static_cast<std::streamsize>(std::fwrite(data, 1, static_cast<size_t>(size), _file));
    }

private:
    std::FILE* _file;
};

class FileStream final : public std::ostream {
public:
    // The base is built before _buffer exists, so it starts with no buffer; rdbuf then attaches
    // the real one and clears the error state.
    explicit FileStream(std::FILE* file) : std::ostream(nullptr), _buffer(file) { rdbuf(&_buffer); }

private:
    FileBuffer _buffer;
};

}  // namespace

std::FILE* OpenPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, 0600);
    std::FILE* file = ::fdopen(fd, "wb");
    // A failed fdopen leaves the descriptor with this function, which must close it.
    if (!file)
        ::close(fd);
    return file;
}

std::unique_ptr<std::ostream> OpenPrivateStream(const std::string& path)
{
    std::FILE* file = OpenPrivateFile(path);
    if (!file)
        return nullptr;
    return std::make_unique<FileStream>(file);
}

}  // namespace talk_base
