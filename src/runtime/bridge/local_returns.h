// The return addresses of the calls a bridge run made in the code it
// interprets, newest last: a jump to one of them is a return inside the run,
// not a return past the run's frame. A call whose callee never comes back (a
// BL used as a far branch, a function left by a jump elsewhere) leaves its
// address behind, so a long run would pile them up without end and scan them
// all at every jump. The list keeps the newest kCapacity and forgets older
// ones; a return that deep is then answered as not local, which only sends
// it on to the frame checks.
#pragma once

#include <array>
#include <cstdint>

namespace gbaostrel::exec {

class LocalReturns {
public:
    static constexpr uint32_t kCapacity = 256;  // a power of two: the top index wraps with it

    void push(uint32_t address) {
        slots_[top_ % kCapacity] = address;
        ++top_;
        if (size_ < kCapacity) ++size_;
        newest_ = address & ~1u;
    }
    // Drops the newest entries whose address (state bit ignored) is target.
    // Asked at every jump, and most jumps are no return: one compare with
    // the newest entry's address answers those.
    void pop_returns_to(uint32_t target) {
        if (newest_ != target) [[likely]]
            return;
        while (size_ != 0 && (slots_[(top_ - 1) % kCapacity] & ~1u) == target) {
            --top_;
            --size_;
        }
        newest_ = size_ != 0 ? slots_[(top_ - 1) % kCapacity] & ~1u : kNone;
    }
    // Whether any kept entry's address (state bit ignored) is target.
    bool contains(uint32_t target) const {
        for (uint32_t i = 0; i < size_; ++i) {
            if ((slots_[(top_ - 1 - i) % kCapacity] & ~1u) == target) return true;
        }
        return false;
    }
    uint32_t size() const { return size_; }
    // Empty again, as at construction (the slots are left as they are).
    void clear() {
        top_ = 0;
        size_ = 0;
        newest_ = kNone;
    }

private:
    // Only the newest size_ slots are ever read, so the array is not cleared
    // at every bridge entry.
    std::array<uint32_t, kCapacity> slots_;
    uint32_t top_ = 0;
    uint32_t size_ = 0;
    // The newest kept entry's address with the state bit cleared, or kNone
    // while the list is empty (an odd value: an even target never matches
    // it, and an odd one finds nothing to drop).
    static constexpr uint32_t kNone = 1;
    uint32_t newest_ = kNone;
};

}  // namespace gbaostrel::exec
