// The wireless domain's state, "GRFU" version 1: the magic, the version, the
// adapter count, then every adapter's fields raw (1,388 bytes each). The
// loader reads into a working copy, checks each adapter as soon as it is read
// and the links between them once all are, and replaces the adapters in one
// step; a refused record leaves the domain as it was.
#include <stdexcept>

#include "gba/link/wireless_domain.h"
#include "gba/state/sim_state_stream.h"

namespace gba {

namespace {

constexpr char kMagic[4] = {'G', 'R', 'F', 'U'};
constexpr uint32_t kVersion = 1;

// Out and In share their method names so that adapter_fields compiles against either one. Out
// takes const references, which lets save_state pass const adapters.
struct Out {
    SimStateWriter& w;
    void u8(const uint8_t& v) { w.write_u8(v); }
    void u16(const uint16_t& v) { w.write_u16(v); }
    void u32(const uint32_t& v) { w.write_u32(v); }
    void u64(const uint64_t& v) { w.write_u64(v); }
    void i32(const int32_t& v) { w.write_i32(v); }
    void flag(const bool& v) { w.write_bool(v); }
    void bytes(const uint8_t* p, size_t n) { w.write_region(p, n, n); }
};

struct In {
    SimStateReader& r;
    void u8(uint8_t& v) { v = r.read_u8(); }
    void u16(uint16_t& v) { v = r.read_u16(); }
    void u32(uint32_t& v) { v = r.read_u32(); }
    void u64(uint64_t& v) { v = r.read_u64(); }
    void i32(int32_t& v) { v = r.read_i32(); }
    void flag(bool& v) { v = r.read_bool(); }
    void bytes(uint8_t* p, size_t n) { r.read_u8_run(p, n); }
};

// The one list of an adapter's saved fields, for both directions.
template <typename IO, typename A>
void adapter_fields(IO& io, A& a) {
    // The order of these calls is the saved format. Adding, moving or resizing one changes what
    // writer and reader expect, so kVersion and kAdapterRecordBytes have to follow it.
    io.u64(a.cycle);
    io.u64(a.transfer_done_at);
    io.u64(a.delivery_at);
    io.u64(a.wait_deadline);
    io.u64(a.advertised_at);
    io.u32(a.siodata32);
    io.u32(a.transfer_word);
    io.u32(a.setup_word);
    io.u16(a.siocnt);
    io.u16(a.rcnt);
    io.u16(a.handshake_last);
    io.u16(a.adapter_id);
    io.u8(a.handshake_step);
    io.u8(a.command);
    io.u16(a.word_count);
    io.u16(a.word_index);
    io.u8(a.exchange_state);
    io.flag(a.handshake_seen);
    io.flag(a.transfer_busy);
    io.flag(a.wait_mode);
    io.flag(a.event_pending);
    io.flag(a.event_header_sent);
    io.flag(a.hosting);
    io.flag(a.accepting);
    io.flag(a.searching);
    io.flag(a.advertising);
    io.flag(a.data_pending);
    io.u8(a.event_code);
    io.u8(a.slot_count);
    io.u8(a.own_slot);
    io.i32(a.parent);
    // The references matter when loading: a by-value loop variable would receive the word and
    // leave the array element unchanged.
    for (auto& c : a.children) io.i32(c);
    for (auto& g : a.game_info) io.u32(g);
    for (auto& w : a.words) io.u32(w);
    io.bytes(a.out_data, sizeof a.out_data);
    io.bytes(a.parent_data, sizeof a.parent_data);
    for (auto& slot : a.child_data) io.bytes(slot, sizeof slot);
    io.u8(a.out_len);
    io.u8(a.parent_data_len);
    io.bytes(a.child_data_len, sizeof a.child_data_len);
}

// Leaves the checks by exception; load_state catches it and turns the text into its error message.
[[noreturn]] void fail(const char* text) { throw std::invalid_argument(text); }

// One adapter on its own: every field that indexes something or bounds a
// length, and the exchange position against its state.
void check_adapter(const GbaWirelessDomain::Adapter& a, size_t n) {
    using D = GbaWirelessDomain;
    const auto refuse_if = [](bool bad) {
        if (bad) fail("invalid wireless adapter state");
    };
    refuse_if(a.handshake_step > 5);
    refuse_if(a.word_count > D::kWordCapacity);
    // The index may stand one past the count: with word_count 3, values 0 to 4 pass here. The two
    // state checks below narrow this for replying and receiving.
    refuse_if(a.word_index > D::kWordCapacity + 1 || a.word_index > a.word_count + 1);
    refuse_if(a.exchange_state > D::kHalted);
    refuse_if(a.slot_count < 1 || a.slot_count > D::kMaxSlots);
    refuse_if(a.exchange_state == D::kReplying && a.word_index > a.word_count);
    // While receiving, the index has to be below the count, so a count of 0 is refused and the
    // index stays at 254 or less, inside words.
    refuse_if(a.exchange_state == D::kReceiving && a.word_index >= a.word_count);
    // The cast keeps the comparison signed. Against a plain size_t, -1 would become a huge value
    // and every adapter without a parent would be refused.
    refuse_if(a.parent < -1 || a.parent >= static_cast<int64_t>(n));
    refuse_if(a.out_len > D::kParentDataBytes || a.parent_data_len > D::kParentDataBytes);
    // check_links uses own_slot as an index into the parent's children, so it must be below 4
    // here. A child's outgoing data is held to 16 bytes, the size of one child_data entry.
    if (a.parent != -1) {
        refuse_if(a.own_slot >= D::kMaxSlots || a.out_len > D::kChildDataBytes);
    } else {
        refuse_if(a.own_slot != 255);
    }
    // A running transfer needs bit 7 of siocnt set and an end that is not behind the adapter's own
    // clock; an end equal to the clock is accepted.
    refuse_if(a.transfer_busy && ((a.siocnt & 0x0080) == 0 || a.transfer_done_at < a.cycle));
    refuse_if(a.delivery_at != 0 && a.delivery_at < a.cycle);
    refuse_if(a.accepting && !a.hosting);
    for (size_t k = 0; k < D::kMaxSlots; ++k) {
        // check_links follows each child index other than -1 into the adapter list, so the range
        // has to be settled first.
        if (a.children[k] < -1 || a.children[k] >= static_cast<int64_t>(n) ||
            a.child_data_len[k] > D::kChildDataBytes) {
            fail("invalid RFU child slot");
        }
    }
}

// The links between adapters, once all are read.
void check_links(const std::vector<GbaWirelessDomain::Adapter>& adapters) {
    for (size_t i = 0; i < adapters.size(); ++i) {
        const GbaWirelessDomain::Adapter& a = adapters[i];
        // The id is tied to the position in the domain: adapter 3 must carry 0x6003.
        if (a.adapter_id != 0x6000 + i) fail("inconsistent RFU association");
        if (a.parent != -1) {
            const size_t p = static_cast<size_t>(a.parent);
            // The parent must name this adapter in the very slot the adapter claims, and an
            // adapter cannot be its own parent.
            if (p == i || adapters[p].children[a.own_slot] != static_cast<int32_t>(i)) {
                fail("inconsistent RFU association");
            }
        }
        for (uint8_t k = 0; k < GbaWirelessDomain::kMaxSlots; ++k) {
            if (a.children[k] == -1) continue;
            const GbaWirelessDomain::Adapter& c = adapters[static_cast<size_t>(a.children[k])];
            // The same link seen from the parent's side. As a child has one parent and one
            // own_slot, this also refuses a child listed twice: adapter 5 in slots 0 and 2 fails
            // at whichever slot differs from its own_slot.
            if (c.parent != static_cast<int32_t>(i) || c.own_slot != k || !a.hosting) {
                fail("inconsistent RFU child association");
            }
        }
    }
}

}  // namespace

void GbaWirelessDomain::write_adapter_record(SimStateWriter& w, const Adapter& a) {
    Out out{w};
    adapter_fields(out, a);
}

void GbaWirelessDomain::read_adapter_record(SimStateReader& r, Adapter& a) {
    In in{r};
    adapter_fields(in, a);
}

std::vector<uint8_t> GbaWirelessDomain::save_state() const {
    SimStateWriter w;
    // The 12 bytes are magic, version and count, four each; two adapters make 12 + 2 * 1388 = 2788
    // bytes.
    w.bytes.reserve(12 + kAdapterRecordBytes * adapters_.size());
    w.write_header(kMagic, kVersion);
    w.write_u32(static_cast<uint32_t>(adapters_.size()));
    for (const Adapter& a : adapters_) write_adapter_record(w, a);
    // bytes is a member of the writer, so without the move the return would copy the whole buffer.
    return std::move(w.bytes);
}

bool GbaWirelessDomain::load_state(const uint8_t* bytes, size_t size, std::string* error) {
    try {
        // A null pointer counts as an empty record, whatever size came with it.
        if (bytes == nullptr) size = 0;
        SimStateReader r(bytes, size);
        r.expect_header(kMagic, kVersion);
        // The adapter count is fixed by the domain, and the working copy is sized from the domain,
        // not from the record.
        if (r.read_u32() != adapters_.size()) fail("simulation state identity mismatch");
        std::vector<Adapter> copy(adapters_.size());
        for (Adapter& a : copy) {
            read_adapter_record(r, a);
            check_adapter(a, copy.size());
        }
        // Has to wait for the whole list, since a parent or child may have a higher index than the
        // adapter naming it.
        check_links(copy);
        if (!r.at_end()) fail("trailing RFU state data");
        // Nothing after this point can refuse the record. The endpoints refer to adapters by
        // index, so they stay valid across the swap.
        adapters_.swap(copy);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
    return true;
}

}  // namespace gba
