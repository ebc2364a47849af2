/*
 * Fills buffers from the kernel's random source and, for strings, maps each byte to one of 64
 * symbols. Both public functions go through FillRandom, which returns only when the whole buffer
 * is filled.
 */
#include "voip/base/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace talk_base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) - 1 == 64, "64 symbols: one byte's low six bits pick one without bias");

void FillRandom(unsigned char* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        // The kernel may deliver fewer bytes than asked or be interrupted by a signal; the loop
        // then asks for the rest.
        const ssize_t got = getrandom(out + done, count - done, 0);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No getrandom: the library's device source reads the same kernel pool.
            std::random_device device;
            for (; done < count; ++done)
                out[done] = static_cast<unsigned char>(device());
        }
    }
}

}  // namespace

std::string CreateRandomString(size_t length)
{
    std::string bytes(length, '\0');
    FillRandom(reinterpret_cast<unsigned char*>(bytes.data()), length);
    // Each symbol stands for exactly four of the 256 byte values. Byte 200, for example, gives 200
    // & 63 = 8, which is 'I'.
    for (char& c : bytes)
        c = kAlphabet[static_cast<unsigned char>(c) & 63];
    return bytes;
}

void CreateRandomBytes(void* out, size_t count)
{
    FillRandom(static_cast<unsigned char*>(out), count);
}

}  // namespace talk_base
