// The adapter's command engine: what each command does to its adapter and to
// the others, and the reply it installs. Misuse by the game is answered on
// the wire (error 1: not allowed now; error 2: unknown command, wrong word
// count or a data length out of range) and changes nothing.
#include <cstdio>
#include <cstring>

#include "gba/link/wireless_domain.h"

namespace gba {

// Collects a command's reply apart from the adapter's word buffer, because that buffer still holds
// the parameters while the command runs.
struct GbaWirelessDomain::Reply {
    uint32_t words[kWordCapacity] = {};
    size_t count = 0;
    void push(uint32_t w) {
        // Words beyond the capacity are dropped, so count never exceeds what run_adapter_command
        // copies into the adapter.
        if (count < kWordCapacity) words[count++] = w;
    }
    // Bytes packed little-endian into words, the last word zero-filled.
    void push_bytes(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w = 0;
            // The second condition stops at the end of the data: for n = 5 the second word holds
            // only byte 4, in its low eight bits.
            for (size_t b = 0; b < 4 && i + b < n; ++b) {
                w |= static_cast<uint32_t>(bytes[i + b]) << (8 * b);
            }
            push(w);
        }
    }
};

namespace {

constexpr uint32_t kNotAllowed = 1;
constexpr uint32_t kMalformed = 2;
constexpr uint32_t kErrorReply = 0xEE;
constexpr uint32_t kSystemStatus = 0x00830117;
constexpr uint32_t kConfigTail = 0x00000101;
constexpr uint32_t kNoParent = 0x01000000;
constexpr uint64_t kDeliveryDelay = 4096;
// How long a parent that stopped accepting stays in the parent list.
constexpr uint64_t kListingLifetime = 0x3000000;
constexpr size_t kMaxListed = 4;

// Parameter words of each command: -1 unknown, -2 one or more.
constexpr int kAnyWords = -2;
// run_command checks the count against this table before the switch, so a case there can read its
// parameters without testing the count again. A new command needs an entry here as well as a case
// there.
int expected_words(uint8_t command) {
    switch (command) {
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x20:
        case 0x21:
        case 0x26:
        case 0x27:
        case 0x37:
        case 0x3D:
            return 0;
        case 0x17:
        case 0x1F:
        case 0x30:
            return 1;
        case 0x16:
            return 6;
        case 0x24:
        case 0x25:
            return kAnyWords;
        default:
            return -1;
    }
}

}  // namespace

// Called by exchange_word once the last parameter word is in. It runs the command, then turns the
// adapter's buffer from parameters into reply; the game fetches that reply over the following
// exchanges.
void GbaWirelessDomain::run_adapter_command(size_t i) {
    Reply reply;
    const uint32_t error = run_command(i, reply);
    Adapter& a = adapters_[i];
    if (error != 0) {
        // Drops words a command pushed before it failed. A refused command thus answers with the
        // header 0x996601EE and one word, the error code.
        reply.count = 0;
        reply.push(error);
    }
    if (trace_) {
        std::fprintf(stderr,
                     "rfu adapter=%zu cycle=%llu cmd=%02x words=%u reply=%zu error=%u parent=%d "
                     "slot=%u\n",
                     i, static_cast<unsigned long long>(a.cycle), a.command, a.word_count,
                     error != 0 ? size_t{0} : reply.count, error, a.parent, a.own_slot);
    }
    // Only now may the parameters be overwritten. The buffer is cleared first so that no parameter
    // is left behind a shorter reply.
    std::memset(a.words, 0, sizeof a.words);
    std::memcpy(a.words, reply.words, reply.count * sizeof(uint32_t));
    a.word_count = static_cast<uint16_t>(reply.count);
    a.word_index = 0;
    // Success is the command number with bit 7 set, so 0x19 is answered as 0x99. exchange_word
    // later tests these reply codes to enter the wait mode or to halt.
    a.command = static_cast<uint8_t>(error != 0 ? kErrorReply : (a.command | 0x80));
    a.exchange_state = kReplying;
}

// Returns the error code, 0 for success with the reply words in `reply`.
uint32_t GbaWirelessDomain::run_command(size_t i, Reply& reply) {
    Adapter& a = adapters_[i];
    const uint8_t command = a.command;
    const int expected = expected_words(command);
    if (expected == -1) return kMalformed;
    if (expected >= 0 && a.word_count != expected) return kMalformed;
    const uint32_t w0 = a.words[0];
    switch (command) {
        case 0x10:
            disconnect_slots(i, 0xF);
            a.hosting = a.accepting = a.searching = a.advertising = false;
            return 0;
        case 0x11: {
            uint32_t linked = 0;
            // One byte per slot, 0xFF when linked: children in slots 0 and 2 give 0x00FF00FF. A
            // child reports its own slot in the same way.
            for (size_t k = 0; k < kMaxSlots; ++k) {
                if (a.children[k] != -1 || (a.parent != -1 && a.own_slot == k)) {
                    linked |= 0xFFu << (8 * k);
                }
            }
            reply.push(linked);
            return 0;
        }
        case 0x12:
            reply.push(kSystemStatus);
            return 0;
        case 0x13: {
            uint32_t status = 0;
            // The order decides which state is reported: being a child comes before searching, and
            // searching before hosting. A child with id 0x6001 in slot 1 reports 0x05026001.
            if (a.parent != -1) {
                status = a.adapter_id | (0x10000u << a.own_slot) | 0x05000000u;
            } else if (a.searching) {
                status = a.adapter_id | 0x03000000u;
            } else if (a.hosting) {
                status = a.adapter_id | (a.accepting ? 0x02000000u : 0x01000000u);
            }
            reply.push(status);
            return 0;
        }
        case 0x14:
            // The first word is the free slot, or 255 when none is free or the adapter is not
            // accepting; the list of children shared with the next two commands follows it.
            reply.push(free_child_slot(i));
            [[fallthrough]];
        case 0x1A:
        case 0x1B:
            // 0x14 arrives here by falling through and is exempt, so it also answers on an adapter
            // that is not hosting.
            if (command != 0x14 && !(a.hosting && a.accepting)) return kNotAllowed;
            for (uint32_t k = 0; k < kMaxSlots; ++k) {
                const int32_t c = a.children[k];
                if (c != -1) reply.push(adapters_[static_cast<size_t>(c)].adapter_id | (k << 16));
            }
            // Only accepting ends. Hosting and the children stay, and parent_list still shows the
            // adapter until its listing runs out.
            if (command == 0x1B) a.accepting = false;
            return 0;
        case 0x15:
            for (uint32_t g : a.game_info) reply.push(g);
            reply.push(a.setup_word);
            reply.push(kConfigTail);
            return 0;
        case 0x16:
            std::memcpy(a.game_info, a.words, sizeof a.game_info);
            // New game data on an accepting parent also renews its time in the parent list.
            if (a.accepting) {
                a.advertising = true;
                a.advertised_at = a.cycle;
            }
            return 0;
        case 0x17:
            a.setup_word = w0;
            // Bits 16-17 say how many slots to take away: 0 leaves four, 3 leaves one. The low
            // byte of the same word is read later as the wait limit in frames.
            a.slot_count = static_cast<uint8_t>(4 - ((w0 >> 16) & 3));
            return 0;
        case 0x19:
            // A child may not host. Together with connect clearing the hosting flag, this keeps an
            // adapter from being parent and child at once.
            if (a.parent != -1) return kNotAllowed;
            a.hosting = a.accepting = a.advertising = true;
            a.searching = false;
            a.advertised_at = a.cycle;
            return 0;
        case 0x1C:
            a.accepting = false;
            a.searching = true;
            return 0;
        case 0x1D:
        case 0x1E:
            if (!a.searching) return kNotAllowed;
            parent_list(i, reply);
            // 0x1D leaves the search open and can be repeated; 0x1E returns the same list and ends
            // it.
            if (command == 0x1E) a.searching = false;
            return 0;
        case 0x1F:
            if (a.parent != -1) return kNotAllowed;
            // Success is returned whether or not a link was made. The game learns the outcome from
            // 0x20 or 0x21, which give the slot and id, or kNoParent.
            connect(i, static_cast<uint16_t>(w0));
            return 0;
        case 0x20:
        case 0x21:
            reply.push(a.parent != -1 ? (static_cast<uint32_t>(a.own_slot) << 16) | a.adapter_id
                                      : kNoParent);
            return 0;
        case 0x24:
        case 0x25:
            return send(i);
        case 0x26:
            receive(i, reply);
            return 0;
        case 0x27:
            return 0;
        case 0x30:
            disconnect_slots(i, static_cast<uint8_t>(w0 & 0xF));
            return 0;
        case 0x37:
            if (!a.hosting) return kNotAllowed;
            // Schedules a delivery without new data, so deliver_data sends the bytes of the last
            // send again.
            a.delivery_at = a.cycle + kDeliveryDelay;
            return 0;
        case 0x3D:
            // Links go first, while the parent and child fields still name the partners to
            // release. Clearing the two times afterwards cancels any scheduled delivery and wait
            // limit. Once the reply is read, exchange_word halts the adapter.
            disconnect_slots(i, 0xF);
            a.wait_mode = a.event_pending = a.event_header_sent = false;
            a.hosting = a.accepting = a.searching = a.advertising = a.data_pending = false;
            a.delivery_at = 0;
            a.wait_deadline = 0;
            return 0;
        default:
            return kMalformed;
    }
}

// Each entry is the parent's id with its free slot in the upper half, then its game data. A full
// parent, or one no longer accepting, shows slot 255.
void GbaWirelessDomain::parent_list(size_t i, Reply& reply) const {
    const Adapter& a = adapters_[i];
    size_t listed = 0;
    for (size_t j = 0; j < adapters_.size() && listed < kMaxListed; ++j) {
        if (j == i || !attached(j)) continue;
        const Adapter& p = adapters_[j];
        if (!p.advertising) continue;
        // The lifetime counts only after accepting ends; 0x3000000 cycles is three seconds at the
        // console's 2^24 Hz clock.
        if (!p.accepting && a.cycle - p.advertised_at > kListingLifetime) continue;
        reply.push(p.adapter_id | (static_cast<uint32_t>(free_child_slot(j)) << 16));
        for (uint32_t g : p.game_info) reply.push(g);
        ++listed;
    }
}

// Links adapter i under the attached adapter with this id. An unknown id or a parent without a
// free slot leaves everything as it was.
void GbaWirelessDomain::connect(size_t i, uint16_t id) {
    for (size_t j = 0; j < adapters_.size(); ++j) {
        if (j == i || !attached(j) || adapters_[j].adapter_id != id) continue;
        const uint8_t slot = free_child_slot(j);
        if (slot == 255) return;
        // An adapter joins as a child only: it first lets its own children
        // go and stops hosting, and keeps no more bytes than a child slot
        // holds, so every state it reaches stays one a snapshot restores.
        disconnect_slots(i, 0xF);
        Adapter& a = adapters_[i];
        a.hosting = a.accepting = a.searching = a.advertising = false;
        if (a.out_len > kChildDataBytes) {
            a.out_len = 0;
            a.data_pending = false;
        }
        a.own_slot = slot;
        // Both ends of the link are set together: the child's parent and own_slot must match the
        // parent's children entry, because disconnect_slots follows either one to clear the other.
        a.parent = static_cast<int32_t>(j);
        adapters_[j].children[slot] = static_cast<int32_t>(i);
        return;
    }
}

// Stores outgoing bytes for a later deliver_data. Every check comes before the first store, so a
// refused send keeps the previous data.
uint32_t GbaWirelessDomain::send(size_t i) {
    Adapter& a = adapters_[i];
    if (a.word_count == 0) return kNotAllowed;
    const uint32_t w0 = a.words[0];
    size_t length = 0;
    if (a.hosting && a.parent == -1) {
        length = w0 & 0x7F;
        if (length > kParentDataBytes) return kMalformed;
    } else if (a.parent != -1) {
        // Each child has a five-bit length field, starting at bit 8 for slot 0. In slot 1 the
        // field starts at bit 13, so 0x00014000 means 10 bytes.
        length = (w0 >> (8 + 5 * a.own_slot)) & 0x1F;
        if (length > kChildDataBytes) return kMalformed;
    } else {
        return kNotAllowed;
    }
    if (a.word_count > 1) {
        // The first word is the length header, so only the others carry data: 10 bytes need three
        // data words, and two (8 bytes) are refused.
        if (length > 4u * (a.word_count - 1u)) return kMalformed;
        for (size_t b = 0; b < length; ++b) {
            a.out_data[b] = static_cast<uint8_t>(a.words[1 + b / 4] >> (8 * (b % 4)));
        }
    }
    a.out_len = static_cast<uint8_t>(length);
    a.data_pending = true;
    // Only a host starts the delivery timer. A child's data stays pending until its parent's next
    // delivery collects it.
    if (a.hosting) a.delivery_at = a.cycle + kDeliveryDelay;
    return 0;
}

// Hands over the delivered data once: the lengths are zeroed as they are read, so a second call
// before the next delivery returns no words.
void GbaWirelessDomain::receive(size_t i, Reply& reply) {
    Adapter& a = adapters_[i];
    if (a.parent == -1) {
        uint32_t header = 0;
        for (size_t k = 0; k < kMaxSlots; ++k) {
            // Same five-bit fields as a child's send header: 10 bytes from slot 0 and 4 from slot
            // 2 give 0x00100A00.
            header |= static_cast<uint32_t>(a.child_data_len[k]) << (8 + 5 * k);
        }
        if (header == 0) return;
        uint8_t bytes[kMaxSlots * kChildDataBytes];
        size_t n = 0;
        for (size_t k = 0; k < kMaxSlots; ++k) {
            // The slots are packed without gaps, so the game needs the header's lengths to split
            // them. In that example 14 bytes follow in four words.
            std::memcpy(bytes + n, a.child_data[k], a.child_data_len[k]);
            n += a.child_data_len[k];
            a.child_data_len[k] = 0;
        }
        reply.push(header);
        reply.push_bytes(bytes, n);
        return;
    }
    const uint8_t n = a.parent_data_len;
    a.parent_data_len = 0;
    if (n == 0) return;
    reply.push(n);
    reply.push_bytes(a.parent_data, n);
}

}  // namespace gba
