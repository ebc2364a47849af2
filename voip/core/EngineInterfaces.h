#pragma once
// What the engine wrappers share about the engine's interfaces.

namespace voip {

// The engine's calls return 0 on success; the wrappers pass on 0 or -1.
constexpr int kEngineOk(int result) { return result == 0 ? 0 : -1; }

// Releases an engine interface taken with GetInterface, once.
template <class T>
void ReleaseInterface(T*& api)
{
    if (api)
        api->Release();
    api = nullptr;
}

}  // namespace voip
