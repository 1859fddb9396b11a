// One request line of the localhost debug server against a bare console:
// whatever the line, the answer is one JSON object on one line and every
// memory access stays inside the machine's arrays.
#include <cstdlib>
#include <string>

#include "fuzz_target.h"
#include "gba/console/gba_console.h"
#include "runtime/debug_server/tcp_debug_dispatch.h"
#include "runtime/host/json_reader.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    for (const char* line : {
             "ping",
             R"({"cmd":"run_frames","n":2,"keyinput":"0x3FE"})",
             R"({"cmd":"read_iwram","addr":"0x3007FFE","len":2})",
             R"({"cmd":"read_io","addr":"0x4000000","len":1024})",
             R"({"cmd":"write_mem","addr":"0x7000000","hex":"0102zz-1"})",
             R"({"cmd":"read_rom","addr":0,"len":4})",
             R"({"cmd":"audio_cap","start":0,"count":4})",
             R"({"cmd":"mmio_cap","start":"0xFFFFFFFFFFFFFFFF"})",
             R"({"cmd":"savestate_save","path":"a\"b"})",
             R"({"cmd":"state_hash"})",
             R"({"cmd":"ppu_state","frame":1,"emu_x":0})",
         })
        seeds.emplace_back(line, line + std::char_traits<char>::length(line));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static gba::GbaConsole* console = new gba::GbaConsole;
    static uint32_t regs[17] = {};
    static const TcpDebugCallbacks callbacks = [] {
        TcpDebugCallbacks cb;
        cb.bus = &console->bus;
        cb.ppu = &console->ppu;
        cb.cpu_regs = regs;
        cb.step = [] { return false; };
        return cb;
    }();
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string reply;
    tcp_debug_dispatch(line, callbacks, reply);
    tcp_debug_line_is_http(line, true);
    JsonValue value;
    JsonReader reader(reply.data(), reply.size());
    if (!reader.parse_value(value, 0) || value.type != kJsonObject || reader.pos != reply.size() ||
        reply.find('\n') != std::string::npos)
        std::abort();  // not one JSON object on one line
    return 0;
}
