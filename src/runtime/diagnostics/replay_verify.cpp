// The replay side of the replay session: plays a recording back on a fresh
// machine, loads its checkpoints where the recording requires it, and checks
// every frame's fingerprints, stopping at the first divergence.
#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "runtime/diagnostics/fingerprint_hash.h"
#include "runtime/diagnostics/replay_file_access.h"
#include "runtime/diagnostics/replay_reader.h"
#include "runtime/diagnostics/replay_records.h"
#include "runtime/diagnostics/replay_session.h"

namespace gbaostrel::debug {

namespace {

// Six or more digits: segment numbers pass six digits after segment 999,999.
const std::regex& segment_path_pattern() {
    // The greedy first group runs to the last hyphen, so a stem may itself hold hyphens and
    // digits: a-000001-000002.replay gives the stem a-000001 and the digits 000002.
    static const std::regex pattern("^(.*)-([0-9]{6,})\\.replay$", std::regex::ECMAScript);
    return pattern;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

const char* source_name(char source) { return source == 'l' ? "runner loop" : "present hook"; }

}  // namespace

// Opens the first segment and checks its header, but consumes no frame records; replay_input does
// that. replaying_ is set before the path is checked, so it stays true after a false return, and
// failed_ is what tells the two outcomes apart.
bool ReplaySession::start_replay(const std::string& path, const ReplayConfig& config,
                                 ReplayHooks&& hooks) {
    take_config(config, std::move(hooks));
    reader_ = std::make_unique<ReplayReader>();
    replaying_ = true;
    const std::string absolute = replay_absolute_path(path);
    std::smatch match;
    if (!std::regex_match(absolute, match, segment_path_pattern())) {
        fail_replay("replay path must name a <stem>-NNNNNN.replay segment");
        return false;
    }
    const std::string digits = match[2].str();
    // The range test follows each digit, so the 64-bit value cannot wrap however long the digit
    // run is. 000012 gives 12, while 4294967296 exceeds UINT32_MAX at its tenth digit and is
    // refused below.
    unsigned long long number = 0;
    for (char c : digits) {
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > UINT32_MAX) break;
    }
    if (number > UINT32_MAX) {
        fail_replay("replay path must name a <stem>-NNNNNN.replay segment");
        return false;
    }
    reader_->stem = match[1].str();
    stem_ = reader_->stem;
    if (!open_replay_segment(static_cast<uint32_t>(number))) {
        // A missing segment file is the one case in which open_replay_segment returns false
        // without reporting anything, so the message is printed here only then.
        if (!failed_) fail_replay("cannot open " + absolute + " and its .state checkpoint file");
        return false;
    }
    std::fprintf(stderr, "[gbaostrel:diagnostics] replaying %s\n", absolute.c_str());
    return true;
}

// A false result has two meanings: the segment file does not exist, with failed_ still unset, or
// opening it failed and fail_replay has run. Callers test failed_ to tell them apart. The current
// files are closed only once the next segment is known to exist.
bool ReplaySession::open_replay_segment(uint32_t segment) {
    const std::string path = replay_segment_path(reader_->stem, segment);
    if (!exists(path)) return false;
    reader_->close();
    reader_->segment = segment;
    reader_->record_file = replay_open_input(path);
    reader_->checkpoint_file = replay_open_input(path + ".state");
    if (!reader_->record_file || !reader_->checkpoint_file) {
        fail_replay("cannot open " + path + " and its .state checkpoint file");
        return false;
    }
    std::string build_line;
    const std::string refusal =
        check_replay_header(reader_->record_file, path, config_.rom_sha1, &build_line);
    if (!refusal.empty()) {
        fail_replay(refusal);
        return false;
    }
    // The comparison starts at index 6, past the line's prefix, and covers only the length of the
    // expected text, so anything recorded after the build id is ignored. A different build only
    // warns, and the replay goes on.
    const std::string expected = config_.build_revision + " " + config_.build_id;
    if (build_line.compare(6, expected.size(), expected) != 0)
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] WARNING: recorded %s; replaying with BUILD %s %s. A "
                     "divergence may be a build difference.\n",
                     build_line.c_str(), config_.build_revision.c_str(), config_.build_id.c_str());
    return true;
}

// Only the first failure is kept and printed; later calls return at once. Clearing input_pending_
// and setting failed_ turns the following replay_input and replay_verify calls into no-ops for the
// records, which matters because the files are closed here.
void ReplaySession::fail_replay(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    input_pending_ = false;
    std::fprintf(stderr, "[gbaostrel:diagnostics] replay FAILED at frame %llu: %s\n",
                 static_cast<unsigned long long>(hooks_.frame_counter ? hooks_.frame_counter() : 0),
                 message.c_str());
    std::fflush(stderr);
    close_replay_files();
}

void ReplaySession::close_replay_files() {
    if (reader_) reader_->close();
}

// Setting ended_ stops further record reading. ended_normally is true when an E record was read,
// false when the last segment simply ran out with no successor.
void ReplaySession::report_matched(bool ended_normally) {
    ended_ = true;
    const uint32_t segment = reader_->segment;
    close_replay_files();
    if (ended_normally)
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] replay MATCHED: all %llu recorded frames reproduced "
                     "bit-identically; the session ended normally\n",
                     static_cast<unsigned long long>(matched_frames_));
    else
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] replay MATCHED: all %llu recorded frames reproduced "
                     "bit-identically (last segment %u)\n",
                     static_cast<unsigned long long>(matched_frames_), segment);
    std::fflush(stderr);
}

bool ReplaySession::take_checkpoint_record(const std::string& line) {
    ReplayReader& r = *reader_;
    CheckpointRecord record;
    if (!parse_checkpoint_record(line, &record)) {
        fail_replay("invalid checkpoint record: " + line);
        return false;
    }
    const std::string damaged =
        "missing or damaged machine checkpoint in segment " + std::to_string(r.segment);
    // The blob must lie inside the checkpoint file before anything is allocated.
    struct stat st {};
    // The offset is tested first so that the subtraction cannot wrap, and the length is compared
    // with what remains instead of adding offset and length, which could overflow. In a 100-byte
    // file, offset 60 leaves 40 bytes, so a length of 41 is refused.
    if (::fstat(::fileno(r.checkpoint_file), &st) != 0 || st.st_size < 0 ||
        record.offset > static_cast<uint64_t>(st.st_size) ||
        record.length > static_cast<uint64_t>(st.st_size) - record.offset ||
        ::fseeko(r.checkpoint_file, static_cast<off_t>(record.offset), SEEK_SET) != 0) {
        fail_replay(damaged);
        return false;
    }
    r.checkpoint_bytes.resize(record.length);
    // A short read and a hash mismatch are reported alike. checkpoint_waiting is set only after
    // both tests pass, so replay_input does not see a partly read blob as loadable.
    if (std::fread(r.checkpoint_bytes.data(), 1, record.length, r.checkpoint_file) !=
            record.length ||
        fingerprint_hash(r.checkpoint_bytes.data(), record.length) != record.hash) {
        fail_replay(damaged);
        return false;
    }
    r.checkpoint_waiting = true;
    r.checkpoint_kind = record.kind;
    return true;
}

void ReplaySession::replay_input(char source) {
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    // The lambda lets each early return end the record handling while the arming below still runs,
    // so armed_ and armed_frame_ are set after a failure or a normal end too.
    [&] {
        if (ended_ || failed_) return;
        ReplayReader& r = *reader_;
        std::string line;
        for (;;) {
            const LineRead read =
                r.record_file ? read_replay_line(r.record_file, &line) : LineRead::error;
            if (read == LineRead::error) return fail_replay("replay read failed");
            if (read == LineRead::too_long)
                return fail_replay("replay record longer than 1 MiB in segment " +
                                   std::to_string(r.segment));
            if (read == LineRead::end) {
                // Running out of lines is normal at a segment boundary: the next number is opened
                // and reading continues from it. If that file does not exist, the recording is
                // complete and counts as matched; if it exists but cannot be used, the failure is
                // already reported.
                if (!open_replay_segment(r.segment + 1)) {
                    if (!failed_) report_matched(false);
                    return;
                }
                continue;
            }
            const char kind = line[0];
            if (kind == 'E') return report_matched(true);
            if (kind == 'G') {
                // The flag makes the next checkpoint load whatever its kind, because the machine's
                // own state no longer follows the recording across a gap.
                r.advance = true;
            } else if (kind == 'N') {
                r.native_text = record_value(line);
                r.native_seen = true;
            } else if (kind == 'O') {
                // N replaces the text and O appends to it after a space. N with "a" then O with
                // "b" gives "a b"; O alone leaves " b", which is completed from the current set
                // further down.
                r.native_text += " " + record_value(line);
                r.native_delta_seen = true;
            } else if (kind == 'S') {
                if (!take_checkpoint_record(line)) return;
                // Scheduling text belongs to the checkpoint before it. Clearing it here keeps a T
                // record of an earlier checkpoint from being applied to this one.
                r.held_clock_text.clear();
            } else if (kind == 'T') {
                r.held_clock_text = record_value(line);
            } else if (kind == 'I') {
                break;
            } else {
                return fail_replay("unexpected record: " + line);
            }
        }
        InputRecord input;
        if (!parse_input_record(line, &input)) return fail_replay("invalid input record: " + line);
        // The source is compared only when no checkpoint is waiting; with one waiting, a different
        // source is accepted.
        if (!r.checkpoint_waiting && input.source != source)
            return fail_replay("FIRST DIVERGENCE: frame " + std::to_string(input.frame) +
                               " reached at the " + source_name(source) + " but recorded at the " +
                               source_name(input.source));
        hooks_.apply_input(input.input);
        if (r.checkpoint_waiting) {
            r.checkpoint_waiting = false;
            const bool first = r.need_first_checkpoint;
            r.need_first_checkpoint = false;
            // A checkpoint of kind R is loaded, and so is the first one after an advance.
            // Otherwise the blob has only been checked, and the machine runs on from its own
            // state, so that a divergence is not hidden by a reload.
            if (r.checkpoint_kind == 'R' || r.advance) {
                std::string error;
                if (!hooks_.load_checkpoint(r.checkpoint_bytes, error))
                    return fail_replay("checkpoint does not load in this build: " + error);
                if (!r.held_clock_text.empty() && !hooks_.apply_clock_text(r.held_clock_text))
                    return fail_replay("invalid scheduling record for the checkpoint");
                // The input was already applied before the load. It is applied again so that the
                // frame runs on the recorded input whatever the checkpoint restored.
                hooks_.apply_input(input.input);
                hooks_.after_checkpoint_load();
                std::fprintf(
                    stderr,
                    "[gbaostrel:diagnostics] replay %s checkpoint (segment %u, frame %llu)\n",
                    (r.checkpoint_kind == 'R' && !first) ? "restored recorded" : "synchronized to",
                    r.segment, static_cast<unsigned long long>(hooks_.frame_counter()));
            }
            // Kept for the divergence report, and updated even when the checkpoint was not loaded.
            r.checkpoint_segment = r.segment;
            r.checkpoint_frame = hooks_.frame_counter();
            // Without a starting checkpoint the machine's state would not be that of the
            // recording, and the comparisons that follow would mean nothing.
            r.advance = false;
        } else if (r.need_first_checkpoint) {
            return fail_replay("segment " + std::to_string(r.segment) +
                               " does not begin with a machine checkpoint");
        }
        if (hooks_.apply_native_set && (r.native_seen || r.native_delta_seen)) {
            std::string wanted = r.native_text;
            // With only deltas seen, the wanted set is the current one plus the deltas: "a b" and
            // " c" give "a b c". A refused set only warns and does not stop the replay.
            if (!r.native_seen) wanted = (hooks_.native_set ? hooks_.native_set() : "") + wanted;
            std::string error;
            if (!hooks_.apply_native_set(wanted, error))
                std::fprintf(stderr,
                             "[gbaostrel:diagnostics] WARNING: %s; native-code coverage differs "
                             "from the recording\n",
                             error.c_str());
        }
        // Cleared after each input, even without an apply_native_set hook, so that one frame's
        // records do not leak into the next.
        r.native_text.clear();
        r.native_seen = false;
        r.native_delta_seen = false;
        // Read after a possible checkpoint load, which can move the frame counter. Only an exact
        // match sets input_pending_, so replay_verify does not consume a fingerprint for an input
        // that was reached at the wrong frame.
        const uint64_t now = hooks_.frame_counter();
        if (now == input.frame) {
            input_pending_ = true;
        } else {
            fail_replay("FIRST DIVERGENCE: recorded input for frame " +
                        std::to_string(input.frame) + " but the machine reached frame " +
                        std::to_string(now));
        }
    }();
    armed_ = true;
    armed_frame_ = hooks_.frame_counter();
}

// Reads the single record that follows an accepted input. The pending flag is cleared first, so a
// second call without a new input does not eat the next frame's records.
void ReplaySession::replay_verify() {
    if (!input_pending_ || failed_ || ended_) return;
    input_pending_ = false;
    ReplayReader& r = *reader_;
    std::string line;
    const LineRead read = r.record_file ? read_replay_line(r.record_file, &line) : LineRead::error;
    if (read == LineRead::error) return fail_replay("replay read failed");
    if (read == LineRead::too_long)
        return fail_replay("replay record longer than 1 MiB in segment " +
                           std::to_string(r.segment));
    if (read == LineRead::end) {
        // A segment may end on an input without a fingerprint if another segment follows. The
        // frame then goes uncompared and uncounted, and the next checkpoint is loaded whatever its
        // kind.
        if (exists(replay_segment_path(r.stem, r.segment + 1))) {
            r.advance = true;
            return;
        }
        return fail_replay(
            "INCOMPLETE: the final recorded input has no fingerprint, so the recorded frame never "
            "completed (hang, crash or kill). The replay executed that input; this frame is where "
            "to look");
    }
    // An X record stands in the place of the fingerprint: the frame is neither compared nor added
    // to matched_frames_.
    if (line[0] == 'X') return;
    if (line[0] == 'G') {
        r.advance = true;
        return;
    }
    if (line[0] == 'E') return report_matched(true);
    FingerprintRecord record;
    if (!parse_fingerprint_record(line, &record))
        return fail_replay("invalid fingerprint record: " + line);
    std::vector<DiagnosticRegion> regions;
    hooks_.regions(regions);
    hooks_.save_bytes(save_buffer_);
    // Recorded values are matched to regions by index, so the save data must stay last, after the
    // regions the hook supplies. The entry points into save_buffer_, which must not change until
    // the hashes below are done.
    regions.push_back({"save", save_buffer_.data(), save_buffer_.size(), false});
    if (record.values.size() != regions.size())
        return fail_replay("fingerprint layout differs from this build (" +
                           std::to_string(record.values.size()) + " recorded regions, " +
                           std::to_string(regions.size()) + " here)");
    const uint64_t now = hooks_.frame_counter();
    // A wrong frame number is a divergence by itself, even if every region matches.
    bool all_match = record.frame == now;
    std::string notes, report;
    for (size_t i = 0; i < regions.size(); ++i) {
        const DiagnosticRegion& region = regions[i];
        const bool same =
            fingerprint_hash(region.data, static_cast<size_t>(region.size)) == record.values[i];
        // Bookkeeping regions may differ without failing the frame; they are only named in the
        // notes. The report still lists each region, so a divergence message shows them as well.
        if (!same && !region.bookkeeping) all_match = false;
        if (!same && region.bookkeeping)
            notes += (notes.empty() ? "" : ",") + std::string(region.name);
        report += std::string(" ") + region.name + (same ? "=match" : "=DIFFERS");
    }
    if (all_match) {
        ++matched_frames_;
        // The counter moves only on frames that have notes, so the first three such frames are
        // printed and later ones stay silent.
        if (!notes.empty() && ++bookkeeping_notes_ <= 3)
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] note: frame %llu matches; host bookkeeping "
                         "differs (%s), as expected after a resync\n",
                         static_cast<unsigned long long>(record.frame), notes.c_str());
        return;
    }
    std::fprintf(stderr,
                 "[gbaostrel:diagnostics] FIRST DIVERGENCE after recorded frame %llu (machine "
                 "frame %llu, %llu frames matched; last checkpoint segment %u frame %llu):%s\n",
                 static_cast<unsigned long long>(record.frame),
                 static_cast<unsigned long long>(now),
                 static_cast<unsigned long long>(matched_frames_), r.checkpoint_segment,
                 static_cast<unsigned long long>(r.checkpoint_frame), report.c_str());
    std::vector<uint8_t> bytes;
    std::string error;
    // The dump is a help for diagnosis only: if saving or writing it fails, the message is left
    // out and the replay fails in the same way.
    if (hooks_.save_checkpoint(bytes, error) &&
        replay_write_dump("replay-divergence.state", bytes.data(), bytes.size()))
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] saved the divergent machine to "
                     "replay-divergence.state\n");
    fail_replay("checkpoint mismatch");
}

}  // namespace gbaostrel::debug
