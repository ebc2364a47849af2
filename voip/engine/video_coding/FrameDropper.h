#pragma once
// Keeps the encoder near its target rate: the bytes sent fill an account
// (in kbit) that drains at the target rate; while it holds more than half a
// second's worth, frames are dropped before they are encoded. Not
// thread-safe: the coding module locks it.
#include <cstdint>

namespace webrtc {

class FrameDropper {
public:
    void SetTargetKbps(uint32_t kbps) { targetKbps_ = kbps; }
    void Fill(uint32_t bytes) { accountKbit_ += double(bytes) * 8 / 1000; }
    // Drains for the time since the last call; whether this frame goes.
    bool DropFrame(int64_t nowMs);
    void Reset();
    double AccountKbit() const { return accountKbit_; }

private:
    uint32_t targetKbps_ = 0;
    double accountKbit_ = 0;
    int64_t lastMs_ = -1;
};

}  // namespace webrtc
