/*
 * Runs one networked match from asset checks to exit. The session holds a machine for every
 * player; the local player's save goes into that player's machine, or a paired checkpoint replaces
 * the state of the whole session. After that a single loop drives everything: window events become
 * key bits, the match step reads those bits, the local machine's picture unit feeds the
 * presentation, and finished frames go to the window with their audio. Set-up order matters, since
 * a save can only be loaded once its save hardware is initialised, and the presentation attaches
 * after a checkpoint has been loaded.
 */
#include "netplay/runner/netplay_runner.h"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "digest/digest.h"
#include "gba/cartridge/save_config.h"
#include "gba/image/bios_image.h"
#include "netplay/match/netplay_match.h"
#include "netplay/match/netplay_presentation.h"
#include "netplay/match/startup_records.h"
#include "netplay/net/qnet.h"
#include "runtime/host/host_window.h"

namespace gbaostrel {
namespace {

// One console frame, which gives about 59.73 frames per second.
constexpr int64_t kFramePeriodNs = 16742706;
// Exactly four frame periods (4 x 16742706). Lag up to this is caught up; beyond it the schedule
// restarts.
constexpr int64_t kBehindLimitNs = 66970824;
constexpr int64_t kDrainNs = 1000000000;
// 128 KiB, the upper bound load_local_save puts on a file before allocating a buffer for it.
constexpr size_t kLongestSave = 131072;

// The monotonic clock keeps frame deadlines and the drain period unaffected when the wall clock is
// changed.
int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The null checks come first, so the short-circuit keeps the later terms from dereferencing a
// missing image. The BIOS is compared by the digest it already carries, while the ROM bytes are
// hashed here.
void verify_assets(const GbaNetplayBoot& boot) {
    if (!boot.bios || !boot.rom || boot.bios->digest_hex != boot.bios_sha1 ||
        sha1_hex(sha1_digest(boot.rom->data(), boot.rom->size())) != boot.rom_sha1)
        throw std::invalid_argument("netplay asset verification failed");
}

// Machine ids run from 0 to players - 1, all with the same cartridge, and one link joins them all.
// Seats are mapped through launch.ports: with ports {1, 0}, seat 0 plays machine 1 and seat 1
// plays machine 0.
GbaMultiplayerSession::Config session_config(const GbaNetplayLaunch& launch,
                                             const GbaNetplayBoot& boot) {
    GbaMultiplayerSession::Config c;
    GbaMultiplayerSession::LinkSpec link;
    link.medium = launch.device;
    for (uint32_t i = 0; i < launch.players; ++i) {
        c.machines.push_back({static_cast<int32_t>(i), launch.cartridge_id, boot.rom_sha1, 0});
        link.machine_ids.push_back(static_cast<int32_t>(i));
    }
    c.links.push_back(std::move(link));
    for (uint32_t s = 0; s < launch.players; ++s)
        c.seats.push_back(static_cast<int32_t>(launch.ports[s]));
    return c;
}

void set_up_machines(GbaMultiplayerSession& session, const GbaNetplayLaunch& launch,
                     const GbaNetplayBoot& boot) {
    for (uint32_t i = 0; i < launch.players; ++i) {
        GbaMultiplayerSession::Machine& m = session.machine(static_cast<int32_t>(i));
        // The window's picture comes from the presentation observer instead of a frame copy in the
        // picture unit.
        m.ppu.set_frame_copy(false);
        m.console.set_bios(boot.bios);
        // The cartridge record points into boot.rom's bytes and holds no copy of its own.
        gba::GbaCartridge cartridge;
        cartridge.rom = boot.rom->data();
        cartridge.size = boot.rom->size();
        m.console.load_cartridge(cartridge);
        // Both flash types share one initialiser and differ only by save_size. A type without a
        // case here stops the set-up, so no machine goes on with unconfigured save hardware.
        switch (static_cast<SaveType>(boot.save_type)) {
            case SaveType::Sram:
                m.bus.save.init_sram(boot.save_size);
                break;
            case SaveType::Flash512:
            case SaveType::Flash1M:
                m.bus.save.init_flash(boot.save_size);
                break;
            case SaveType::Eeprom:
                m.bus.save.init_eeprom(boot.save_size);
                break;
            default:
                throw std::invalid_argument("netplay cartridge save type is not configured");
        }
        // The hook runs last for each machine, when BIOS, cartridge and save hardware are already
        // in place.
        if (launch.machine_hook) launch.machine_hook(session, static_cast<int32_t>(i));
    }
}

// Expects set_up_machines to have run, because the medium's enabled flags pick the loader. An
// empty path or a file that does not exist is no error: the medium stays as it was initialised.
void load_local_save(GbaMultiplayerSession::Machine& machine, const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot open player's save: " + path.string());
    // The file was opened at its end, so the position is its length. A failed tellg gives -1 and
    // is refused together with an empty file.
    const std::streamoff size = file.tellg();
    if (size < 1 || static_cast<uint64_t>(size) > kLongestSave)
        throw std::runtime_error("invalid player save length");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        throw std::runtime_error("cannot read player's save");
    // EEPROM is the fallback when neither the flash nor the SRAM flag is set.
    gba::GbaSaveMedia& media = machine.bus.save;
    const bool loaded = media.flash_enabled  ? media.load_flash(bytes.data(), bytes.size())
                        : media.sram_enabled ? media.load_sram(bytes.data(), bytes.size())
                                             : media.load_eeprom(bytes.data(), bytes.size());
    if (!loaded) throw std::runtime_error("player save does not fit the cartridge");
    // Loading the file is not a change made by the game, so the medium starts out unmodified.
    media.dirty = false;
}

GbaNetplayMatchOptions match_options(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot,
                                     const std::string& identity) {
    GbaNetplayMatchOptions o;
    o.net.seat_count = static_cast<uint8_t>(launch.players);
    o.net.local_seat = static_cast<uint8_t>(launch.seat);
    o.net.wire_seat = 0;
    o.net.input_delay = static_cast<uint8_t>(launch.input_delay);
    o.net.extra_window = 3;
    o.net.match_id = launch.session_id;
    const char* key_error = nullptr;
    if (ostrel_net_session_key_setting(&o.net.session_key, &key_error) != 0)
        throw std::invalid_argument(key_error ? key_error : "invalid session key");
    // One bit per seat from bit 0 up: 2 players give 0b11, 4 players give 0b1111.
    o.net.active_seat_mask = (1u << launch.players) - 1;
    o.transport_identity = identity;
    // The hash is the first four digest bytes in little-endian order, so bytes 12 34 56 78 (hex)
    // become 0x78563412. A result of 0 is replaced by 1, which keeps the hash nonzero.
    const Sha1Digest d = sha1_digest(identity.data(), identity.size());
    o.identity_hash =
        uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
    if (o.identity_hash == 0) o.identity_hash = 1;
    // Wall-clock seconds, unlike the monotonic time that paces the loop.
    o.start_time = static_cast<uint64_t>(::time(nullptr));
    o.prediction = launch.prediction;
    o.rollback = launch.rollback;
    o.rollback_pacing = launch.rollback_pacing;
    o.checkpoint_tick = boot.checkpoint_tick;
    return o;
}

// Detaches the presentation from the local machine before it goes. A
// snapshot load puts new machines in place (keeping the observer), so the
// machine is looked up again, never held.
struct AttachedPresentation {
    GbaMultiplayerSession& session;
    uint32_t seat;
    std::unique_ptr<GbaNetplayPresentation> presentation;
    // This body runs before the members are destroyed, so the picture unit lets go of the observer
    // while the presentation still exists. The session must outlive this object, hence its earlier
    // declaration in run_netplay_session.
    ~AttachedPresentation() { machine_for_seat(session, seat).ppu.set_observer(nullptr); }
};

}  // namespace

int run_netplay_session(GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    launch.validate();
    // Resolved before any machine is built, so a refused location fails early, and the directory
    // already exists when the checkpoint is written at the end of the match.
    const std::filesystem::path location = paired_checkpoint_location(launch, boot);
    std::filesystem::create_directories(location.parent_path());
    verify_assets(boot);
    if (!save_size_matches_type(static_cast<SaveType>(boot.save_type), boot.save_size))
        throw std::invalid_argument("invalid netplay save hardware");

    GbaMultiplayerSession session(session_config(launch, boot));
    set_up_machines(session, launch, boot);
    // A resumed session takes its state from the checkpoint, so the save file is read only for a
    // fresh start.
    if (launch.resume_path.empty())
        load_local_save(machine_for_seat(session, launch.seat), boot.save_path);
    session.snapshot();

    const std::string identity = netplay_transport_identity(launch, boot);
    GbaNetplayMatchOptions options = match_options(launch, boot, identity);
    // Either step can fail and both report through the same string. The identity goes along with
    // the path, so the checkpoint is loaded in the context of this match's assets and ports.
    if (!launch.resume_path.empty()) {
        GbaPairedCheckpoint paired;
        std::string error;
        if (!load_paired_checkpoint(launch.resume_path, identity, paired, &error) ||
            !session.load_snapshot(paired.state.data(), paired.state.size(), &error))
            throw std::runtime_error("cannot resume paired session: " + error);
        options.paired_startup = true;
    }

    AttachedPresentation view{
        session, launch.seat,
        std::make_unique<GbaNetplayPresentation>(boot.affine_filter ? 1 : 0,
                                                 boot.internal_resolution, launch.view_policy)};
    // No window exists yet, so the drawable size is passed as 0 x 0. The same width then sizes
    // both the presentation and the window.
    const uint32_t first_width =
        netplay_view_width(launch.view, 0, 0, launch.view_policy.max_width);
    view.presentation->set_width(first_width);
    machine_for_seat(session, launch.seat).ppu.set_observer(view.presentation.get());

    GbaNetplayMatch match(session, options);
    // Only the hub host opens a hub socket. The others open a plain one, and an empty peer address
    // is passed as null.
    const int opened =
        launch.topology() == GbaNetplayLaunch::Topology::HubHost
            ? ostrel_net_open_udp_hub(match.net_session(), launch.bind.c_str())
            : ostrel_net_open_udp(match.net_session(), launch.bind.c_str(),
                                  launch.peer.empty() ? nullptr : launch.peer.c_str());
    if (opened != 0) throw std::runtime_error("cannot open netplay transport");

    HostWindow window;
    if (!window.open(static_cast<int>(boot.window_scale), static_cast<int>(first_width), 160,
                     boot.title.c_str(), boot.screen.c_str(), boot.linear_filter, boot.sharp_filter,
                     launch.view == kNetplayViewAdaptive, true))
        throw std::runtime_error("cannot open netplay window");
    window.load_input_config(boot.program_dir.string().c_str(), false, 4);
    window.set_fullscreen_mode(static_cast<int>(boot.fullscreen_mode));
    window.set_volume(static_cast<int>(boot.volume));
    window.set_fps_readout(boot.fps_readout);

    uint16_t local_keys = 0;
    // Captured by reference, so a step reads the keys polled earlier in the same pass. The seat
    // argument is ignored because this window serves one player.
    match.key_source = [&local_keys](uint32_t) { return local_keys; };
    auto frame = std::make_unique<GbaNetplayFrame>();
    bool save_requested = false;
    // 0 means no frame has been scheduled yet: the first step is due at once, and the schedule
    // then starts from the current time.
    int64_t deadline = 0;
    std::string last_title;
    const uint32_t port = launch.ports[launch.seat];

    for (;;) {
        if (launch.lobby_pump) launch.lobby_pump();
        const HostInput input = window.poll_events();
        if (input.terminating) break;
        // The first close while playing asks for a checkpoint and keeps the loop going until the
        // match agrees on it. A second close, or one during start-up, leaves without saving. Since
        // save_requested can also come from the save key or from the match, a single close may be
        // enough to discard.
        if (input.quit) {
            if (save_requested || match.state == GbaNetplayMatch::Startup) break;
            match.request_checkpoint();
            save_requested = true;
        }
        if (input.save_slot != 0 && match.state == GbaNetplayMatch::Running) {
            match.request_checkpoint();
            save_requested = true;
        }
        // Inverts the ten key bits, so a set bit means pressed: 0x3FF (nothing held) becomes 0,
        // and 0x3FE becomes 1.
        local_keys = static_cast<uint16_t>(~input.keys & 0x3FF);
        if (input.fullscreen_toggle)
            window.set_fullscreen_mode(window.fullscreen_mode() != 0 ? 0 : 1);
        if (input.window_bigger) window.change_window_scale(1);
        if (input.window_smaller) window.change_window_scale(-1);
        if (input.volume_up) window.set_volume(window.volume() + 5);
        if (input.volume_down) window.set_volume(window.volume() - 5);
        if (input.perf_toggle) window.set_fps_readout(!window.fps_readout());
        int drawable_w = 0, drawable_h = 0;
        if (launch.view == kNetplayViewAdaptive && window.drawable_size(&drawable_w, &drawable_h))
            view.presentation->set_width(netplay_view_width(
                kNetplayViewAdaptive, drawable_w, drawable_h, launch.view_policy.max_width));

        const int64_t now = now_ns();
        const int result = match.step(now >= deadline);
        // Advancing from the old deadline keeps the average rate steady. With a deadline of 100
        // ms, a step at 103 ms schedules 116.7 ms, while a step at 170 ms is past the 67 ms limit
        // and schedules 186.7 ms, so a long stall does not cause a burst of frames.
        if (result == 1)
            deadline = (deadline != 0 && now <= deadline + kBehindLimitNs)
                           ? deadline + kFramePeriodNs
                           : now + kFramePeriodNs;
        if (match.state == GbaNetplayMatch::ReturnToLobby) throw std::runtime_error(match.error);
        // A checkpoint pending in the match counts as a save request even if this window did not
        // ask for it. With a configured checkpoint_tick this rule is off.
        if ((match.checkpoint_requested || match.checkpoint_target != 0) &&
            boot.checkpoint_tick == 0)
            save_requested = true;
        if (match.state == GbaNetplayMatch::Agreed) {
            std::string error;
            if (!match.save_paired_checkpoint(location, &error)) throw std::runtime_error(error);
            const GbaCheckpointRecord& agreed = match.agreed_checkpoint();
            std::printf("netplay agreed tick=%u bytes=%zu machine=%u\n", agreed.tick,
                        agreed.state.size(), port);
            std::printf("netplay replay=%llu view=%u\n",
                        static_cast<unsigned long long>(match.ticks_resimulated()), launch.view);
            std::printf("netplay saved pair=%s\n", location.string().c_str());
            std::fflush(stdout);
            // Keeps stepping the match for one more second with no frame due. Window events are
            // polled but their result is dropped, so closing the window has no effect here.
            const int64_t drain_end = now_ns() + kDrainNs;
            while (now_ns() < drain_end) {
                if (launch.lobby_pump) launch.lobby_pump();
                window.poll_events();
                match.step(false);
                netplay_pacer_idle();
            }
            break;
        }
        const std::string title =
            boot.title + " - " +
            netplay_title_status(match.state, match.peer.status, match.peer.ms_left,
                                 match.peer.seats, save_requested, launch.device, port);
        // The text is rebuilt on each pass, but the window is touched only when it changes.
        if (title != last_title) {
            window.set_title(title.c_str());
            last_title = title;
        }
        if (match.take_frame(*frame)) {
            if (const uint8_t* pixels = view.presentation->frame()) {
                const uint32_t w = view.presentation->presented_width();
                if (!window.resize_surface(static_cast<int>(w), 160))
                    throw std::runtime_error("cannot resize netplay presentation surface");
                // Splits the width beyond 240 into side margins, with an odd pixel going to the
                // right: 301 gives 30 and 31. The subtraction is unsigned and relies on a width of
                // at least 240.
                const int left = static_cast<int>((w - 240) / 2);
                window.set_view_margins(left, static_cast<int>(w - 240) - left, 0, 0);
                window.present_frame(pixels, static_cast<int>(view.presentation->frame_width()),
                                     static_cast<int>(view.presentation->frame_height()));
            }
            // The runs lie back to back in one sample buffer, each with its own rate. Counts of
            // 100 and 50 start at offsets 0 and 100. Audio is queued even when there is no
            // picture.
            size_t at = 0;
            for (const GbaNetplayFrame::Run& run : frame->runs) {
                window.push_audio(frame->samples.data() + at, static_cast<size_t>(run.count),
                                  run.rate_hz);
                at += static_cast<size_t>(run.count);
            }
        }
        // Idles only when the step returned 0; after an advance the loop goes straight on, which
        // lets late frames catch up.
        if (result == 0) netplay_pacer_idle();
    }
    frame->samples = {};
    netplay_pacer_release();
    return 0;
}

}  // namespace gbaostrel
